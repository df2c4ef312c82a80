import type { AppInfo, CommandError } from "../bridge";
import { Callout } from "../blocks";
import { errorText, useI18n } from "../i18n";

export function EngineFailure({ error, info }: { error: CommandError; info: AppInfo | null }) {
  const { t } = useI18n();
  return (
    <div className="screen-pad">
      <Callout tone="error" title={t("banner.coreError")}>
        <p>{errorText(t, error)}</p>
        {info?.logDir && <p className="mono selectable break-anywhere small-text">{info.logDir}</p>}
        {error.code !== "core_unavailable" && <p>{t("errors.core_unavailable")}</p>}
      </Callout>
    </div>
  );
}
