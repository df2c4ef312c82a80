import type { CloudError, CommandError } from "../../bridge";
import { textKey, type Translate } from "../../i18n";

export function cloudErrorText(t: Translate, error: CloudError | CommandError): string {
  const detail = error.detail ?? "";
  const key = textKey("cloud.errors", error.code) ?? textKey("errors", error.code);
  if (key !== undefined) return t(key, { detail });
  return t("cloud.errors.other", { detail: detail || error.code });
}
