import type { ConnectionTest } from "../../bridge";
import { Callout } from "../../blocks";
import { diagnosisText, useI18n } from "../../i18n";

export function ConnectionTestResult({ test }: { test: ConnectionTest }) {
  const { t } = useI18n();
  const server = test.server ? (
    <p className="test-server">{t("standalone.test.server", { server: test.server })}</p>
  ) : null;
  if (test.ok) {
    const onAir = test.detail?.startsWith("connected now") ?? false;
    return (
      <Callout tone="success" live title={onAir ? t("standalone.test.okOnAir") : t("standalone.test.ok")}>
        {server}
      </Callout>
    );
  }
  const diagnosis = diagnosisText(t, test.errorCode);
  return (
    <Callout tone="error" title={diagnosis?.title ?? t("standalone.test.failed")}>
      {diagnosis && <p>{diagnosis.check}</p>}
      {test.detail && <p className="test-detail mono selectable">{test.detail}</p>}
      {server}
    </Callout>
  );
}
