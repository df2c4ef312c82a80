import type { Snapshot } from "../../bridge";
import { blockerText, type Translate } from "../../i18n";

export type DisplayState = "on_air" | "blocked" | "connecting" | "stopped" | "standby";

type StatusFields = Pick<Snapshot, "mode" | "role" | "localStop" | "sending" | "notSendingReason" | "sinks" | "radio">;

// `sending` may be missing from an older engine's snapshot; then a connected sender says it.
export function sendingNow(snapshot: StatusFields): boolean {
  if (typeof snapshot.sending === "boolean") return snapshot.sending;
  return snapshot.sinks.some((sink) => sink.state === "connected");
}

export function usableSenders(snapshot: StatusFields) {
  return snapshot.sinks.filter((sink) => sink.state !== "unsupported");
}

export function displayState(snapshot: StatusFields): DisplayState {
  if (snapshot.role === "on_air") {
    if (sendingNow(snapshot)) return "on_air";
    return snapshot.notSendingReason ? "blocked" : "connecting";
  }
  return snapshot.localStop ? "stopped" : "standby";
}

export function statusTitle(t: Translate, state: DisplayState, standalone: boolean): string {
  switch (state) {
    case "on_air":
      return t("status.onAir");
    case "connecting":
      return t("standalone.status.connecting");
    case "blocked":
      return t("status.cannotBroadcast");
    case "stopped":
      return t("status.stoppedLocally");
    case "standby":
      return standalone ? t("standalone.status.offAir") : t("status.standby");
  }
}

export function statusHint(t: Translate, snapshot: StatusFields): string {
  const state = displayState(snapshot);
  const standalone = snapshot.mode === "standalone";
  const usable = usableSenders(snapshot);
  const connected = usable.filter((sink) => sink.state === "connected");
  if (state === "on_air") {
    if (!standalone) return t("status.onAirHint", { radio: snapshot.radio?.name ?? "" });
    if (usable.length === 1) return t("standalone.status.onAirOneHint", { name: connected[0]?.target ?? "" });
    if (connected.length === usable.length) {
      return t("standalone.status.onAirAllHint", { total: usable.length });
    }
    return t("standalone.status.onAirSomeHint", { connected: connected.length, total: usable.length });
  }
  if (snapshot.notSendingReason) {
    return `${t("status.blockedHint")} ${blockerText(t, snapshot.notSendingReason)}`;
  }
  if (state === "connecting") {
    if (usable.length > 0) return t("standalone.status.connectingHint");
    return standalone ? t("standalone.status.noSinksStandalone") : t("standalone.status.noSinksKorvale");
  }
  if (state === "stopped") return t("status.stoppedHint");
  return standalone ? t("standalone.status.offAirHint") : t("status.standbyHint");
}
