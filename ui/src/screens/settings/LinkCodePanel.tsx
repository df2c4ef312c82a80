import { useId } from "react";
import { useNow, type CloudStatus } from "../../bridge";
import { Button, Spinner } from "../../blocks";
import { useI18n } from "../../i18n";
import { CopyButton } from "./CopyButton";

/** Whole minutes from now to the expiry, rounded down; none without a readable expiry. */
export function minutesLeft(expiresAt: string | null | undefined, now: number): number | null {
  if (!expiresAt) return null;
  const at = Date.parse(expiresAt);
  if (Number.isNaN(at)) return null;
  return Math.floor((at - now) / 60_000);
}

export interface LinkCodePanelProps {
  status: CloudStatus;
  onCancel: () => void;
  cancelling: boolean;
  error: string | null;
}

export function LinkCodePanel({ status, onCancel, cancelling, error }: LinkCodePanelProps) {
  const { t } = useI18n();
  const now = useNow(1000);
  const titleId = useId();
  const complete = status.verificationUrlComplete ?? "";
  const address = complete || status.verificationUrl || "";
  const prefilled = complete !== "" && complete !== status.verificationUrl;
  const code = status.userCode ?? "";
  const minutes = minutesLeft(status.expiresAt, now);
  return (
    <div className="link-panel" aria-labelledby={titleId} role="group">
      <h3 className="link-panel-title" id={titleId}>
        {t("cloud.screen.title")}
      </h3>
      <ol className="link-steps">
        <li>
          {t("cloud.screen.step1")}
          <div className="link-box">
            <span className="mono selectable break-anywhere link-address">{address}</span>
            <CopyButton text={address} />
          </div>
        </li>
        <li>
          {t(prefilled ? "cloud.screen.step2Prefilled" : "cloud.screen.step2")}
          <div className="link-box accent">
            <span className="mono selectable link-code" aria-live="polite">
              {code}
            </span>
            <CopyButton text={code} />
          </div>
        </li>
      </ol>
      <p className="link-waiting" role="status">
        <Spinner />
        {t("cloud.screen.waiting")}
      </p>
      {minutes !== null && (
        <p className="muted small">
          {minutes >= 1 ? t("cloud.screen.expires", { minutes }) : t("cloud.screen.expiresSoon")}
        </p>
      )}
      {error !== null && <p className="cloud-error selectable">{error}</p>}
      <div>
        <Button size="sm" disabled={cancelling} onClick={onCancel}>
          {t("common.cancel")}
        </Button>
      </div>
    </div>
  );
}
