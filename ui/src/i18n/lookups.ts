import type { CommandError, SinkStatus, Warning } from "../bridge/types";
import { en, type TextKey } from "./en";
import type { Translate } from "./translate";

// Program codes become texts only where the catalogue knows them; every miss falls back to
// something the program said, so an unknown code is never shown as nothing.

/** The key namespace.code, when the English table has it. */
export function textKey(namespace: string, code: string): TextKey | undefined {
  const key = `${namespace}.${code}`;
  return Object.hasOwn(en, key) ? (key as TextKey) : undefined;
}

function firstKey(namespaces: readonly string[], code: string): TextKey | undefined {
  for (const namespace of namespaces) {
    const key = textKey(namespace, code);
    if (key !== undefined) return key;
  }
  return undefined;
}

const ERROR_NAMESPACES = ["errors", "standalone.errors", "usage.errors", "release.errors", "channel.errors"];

export function errorText(t: Translate, error: CommandError): string {
  const key = firstKey(ERROR_NAMESPACES, error.code);
  if (key !== undefined) return t(key, { detail: error.detail ?? "" });
  return t("errors.other", { detail: error.detail || error.code });
}

export function blockerText(t: Translate, code: string): string {
  const key = firstKey(["blocker", "standalone.blocker"], code);
  return key === undefined ? code : t(key);
}

export interface Diagnosis {
  title: string;
  check: string;
}

/** A diagnosis needs both its title and its what-to-check text. */
export function diagnosisText(t: Translate, code: string | null | undefined): Diagnosis | null {
  if (!code) return null;
  const title = textKey("standalone.diag", `${code}.title`);
  const check = textKey("standalone.diag", `${code}.check`);
  if (title === undefined || check === undefined) return null;
  return { title: t(title), check: t(check) };
}

export function warningText(t: Translate, warning: Warning): string {
  const key = textKey("warnings", warning.code);
  return key === undefined ? warning.detail : t(key);
}

export function sinkErrorText(t: Translate, sink: Pick<SinkStatus, "errorCode" | "error">): string | null {
  if (sink.errorCode) {
    const key = textKey("sinkErrors", sink.errorCode) ?? textKey("standalone.diag", `${sink.errorCode}.title`);
    if (key !== undefined) return t(key);
  }
  return sink.error;
}
