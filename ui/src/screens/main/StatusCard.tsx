import { useId, useRef } from "react";
import type { CommandError, Snapshot } from "../../bridge";
import { Button, Callout, classNames, Spinner } from "../../blocks";
import { blockerText, errorText, useI18n, type Translate } from "../../i18n";
import { displayState, statusHint, statusTitle } from "./status";
import { usePulse } from "./usePulse";

export interface StatusCardProps {
  snapshot: Snapshot;
  going: boolean;
  toast: CommandError | null;
  onGoOnAir: () => void;
  onStop: () => void;
}

function HandOver({ t, snapshot }: { t: Translate; snapshot: Snapshot }) {
  const transition = snapshot.transition;
  if (transition === null) return null;
  if (transition.yourPart === "release") {
    return (
      <Callout tone="info" live title={t("transition.release.title")}>
        {t("transition.release.body")}
      </Callout>
    );
  }
  if (transition.yourPart === "take") {
    return (
      <Callout tone="info" live title={t("transition.take.title")}>
        {transition.state === "released" ? t("transition.take.released") : t("transition.take.requested")}
      </Callout>
    );
  }
  return null;
}

export function StatusCard({ snapshot, going, toast, onGoOnAir, onStop }: StatusCardProps) {
  const { t } = useI18n();
  const titleId = useId();
  const blockerId = useId();
  const state = displayState(snapshot);
  const dot = useRef<HTMLSpanElement>(null);
  const pulsing = state === "on_air" || state === "connecting";
  usePulse(dot, pulsing);
  const standalone = snapshot.mode === "standalone";
  const blocker = snapshot.goOnAirBlocker;
  const lastError = snapshot.lastError;
  const showLastError =
    lastError !== null &&
    toast === null &&
    !(snapshot.notSendingReason && snapshot.notSendingReason === lastError.code);
  return (
    <section className={classNames("status-card", `status-${state}`)} aria-labelledby={titleId}>
      <div className="status-head">
        <span ref={dot} className={classNames("status-dot", pulsing && "onair-dot")} aria-hidden="true" />
        <div className="status-titles">
          <h2 className="status-title" id={titleId} role="status" aria-live="polite">
            {statusTitle(t, state, standalone)}
          </h2>
          <p className="status-device ellipsis">{t("status.device", { name: snapshot.deviceName })}</p>
        </div>
      </div>
      <p className="status-hint">{statusHint(t, snapshot)}</p>
      <HandOver t={t} snapshot={snapshot} />
      {snapshot.role === "on_air" ? (
        <Button variant="danger" size="lg" full onClick={onStop}>
          {t("actions.stop")}
        </Button>
      ) : (
        <div>
          <Button
            variant="primary"
            size="lg"
            full
            disabled={blocker !== null || going}
            aria-describedby={blocker !== null ? blockerId : undefined}
            onClick={onGoOnAir}
          >
            {going && <Spinner />}
            {going ? t("actions.going") : t("actions.goOnAir")}
          </Button>
          {blocker !== null && (
            <p className="status-blocker" id={blockerId}>
              {blockerText(t, blocker)}
            </p>
          )}
        </div>
      )}
      {showLastError && (
        <p className="status-last-error selectable">
          {errorText(t, { code: lastError.code, detail: lastError.detail ?? null })}
        </p>
      )}
    </section>
  );
}
