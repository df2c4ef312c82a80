import { commandApi, useAction } from "../../bridge";
import { Button, Callout, Spinner } from "../../blocks";
import { privacyUrl } from "../../config";
import { errorText, useI18n } from "../../i18n";
import { FirstRunFrame } from "./FirstRunFrame";

export function UsageConsentScreen({ onDone }: { onDone: (consent: boolean) => void }) {
  const { t, lang } = useI18n();
  const action = useAction((consent: boolean) => commandApi.setUsageStats(consent));
  const choose = async (consent: boolean) => {
    if ((await action.run(consent)).ok) onDone(consent);
  };
  return (
    <FirstRunFrame title={t("usage.title")}>
      <p className="consent-lead">{t("usage.lead")}</p>
      <ul className="consent-items">
        <li>{t("usage.itemRun")}</li>
        <li>{t("usage.itemServer")}</li>
      </ul>
      <p className="consent-never">{t("usage.never")}</p>
      <p className="consent-privacy">
        {t("usage.privacy")} <span className="mono selectable break-anywhere">{privacyUrl(lang)}</span>
      </p>
      {action.error && <Callout tone="error">{errorText(t, action.error)}</Callout>}
      <div className="consent-buttons">
        <Button size="lg" disabled={action.busy} onClick={() => void choose(false)}>
          {t("usage.decline")}
        </Button>
        <Button size="lg" disabled={action.busy} onClick={() => void choose(true)}>
          {action.busy && <Spinner />}
          {t("usage.share")}
        </Button>
      </div>
      <p className="consent-later">{t("usage.later")}</p>
    </FirstRunFrame>
  );
}
