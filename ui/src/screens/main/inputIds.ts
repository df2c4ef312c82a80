import type { InputDeviceInfo, InputDeviceKind, InputStatus } from "../../bridge";
import type { Translate } from "../../i18n";

export function inputKind(id: string): InputDeviceKind {
  if (id.startsWith("loopback:")) return "loopback";
  if (id.startsWith("app:")) return "application";
  return "input";
}

export function inputDisplayName(id: string): string {
  switch (inputKind(id)) {
    case "loopback":
      return id.slice("loopback:".length);
    case "application":
      return id.slice("app:".length);
    case "input":
      return id;
  }
}

/** Why an input is lost, in words, or null when only the state can say it. */
export function lostInputText(t: Translate, input: Pick<InputStatus, "device" | "errorCode">): string | null {
  const name = input.device ? inputDisplayName(input.device) : "";
  if (input.errorCode === "capture_permission_denied") return t("capture.errors.capture_permission_denied");
  if (input.errorCode === "app_not_running") return t("capture.errors.app_not_running", { app: name });
  switch (inputKind(input.device ?? "")) {
    case "loopback":
      return t("capture.lost.loopback", { device: name });
    case "application":
      return t("capture.lost.application", { app: name });
    case "input":
      return null;
  }
}

export const groupOrder: readonly InputDeviceKind[] = ["input", "loopback", "application"];

export interface InputOption {
  value: string;
  label: string;
  disabled: boolean;
}

export interface InputGroup {
  kind: InputDeviceKind;
  title: string;
  options: InputOption[];
}

export interface InputChoices {
  groups: InputGroup[];
  // The selector's value from the snapshot: "" is the system default.
  value: string;
}

// A record from an older engine may lack its kind; its id still says it.
function groupOf(record: InputDeviceInfo): InputDeviceKind {
  return record.kind ?? inputKind(record.name);
}

function recordLabel(record: InputDeviceInfo): string {
  const name = inputDisplayName(record.name);
  const capture = !record.kind || record.kind === "input";
  return capture && record.sampleRate ? `${name} · ${(record.sampleRate / 1000).toFixed(1)} kHz` : name;
}

function groupTitle(t: Translate, kind: InputDeviceKind, os: string | null): string {
  const title = t(`capture.group.${kind}`);
  const testing = kind !== "input" && os !== null && os !== "" && !os.toLowerCase().startsWith("linux");
  return testing ? t("capture.inTesting", { group: title }) : title;
}

function missingOption(t: Translate, id: string): InputOption {
  const name = inputDisplayName(id);
  switch (inputKind(id)) {
    case "input":
      return { value: id, label: name, disabled: true };
    case "application":
      return { value: id, label: t("capture.notPlaying", { name }), disabled: false };
    case "loopback":
      return { value: id, label: name, disabled: false };
  }
}

export function inputChoices(
  t: Translate,
  list: InputDeviceInfo[],
  device: string | null,
  os: string | null,
): InputChoices {
  const current = device ?? "";
  const listed = list.some((record) => record.name === current);
  const missing = current !== "" && !listed ? current : null;
  const shownCurrent = listed || (missing !== null && inputKind(missing) !== "input");
  const groups: InputGroup[] = [];
  for (const kind of groupOrder) {
    const options = list
      .filter((record) => groupOf(record) === kind)
      .map((record) => ({ value: record.name, label: recordLabel(record), disabled: false }));
    if (missing !== null && inputKind(missing) === kind) options.unshift(missingOption(t, missing));
    if (options.length > 0) groups.push({ kind, title: groupTitle(t, kind, os), options });
  }
  return { groups, value: shownCurrent ? current : "" };
}
