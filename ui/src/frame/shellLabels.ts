import type { ShellLabels } from "../bridge";
import type { TextKey, Translate } from "../i18n";

const LABEL_KEYS: Record<keyof ShellLabels, TextKey> = {
  show: "tray.show",
  goOnAir: "actions.goOnAir",
  stop: "actions.stop",
  quit: "tray.quit",
  tooltipOnAir: "status.onAir",
  tooltipStandby: "status.standby",
  tooltipStopped: "status.stoppedLocally",
  tooltipLoggedOut: "status.loggedOut",
  tooltipConnecting: "standalone.status.connecting",
  tooltipBlocked: "status.cannotBroadcast",
  quitConfirmTitle: "tray.quitConfirmTitle",
  quitConfirmBody: "tray.quitConfirmBody",
  quitConfirmOk: "tray.quitConfirmOk",
  cancel: "common.cancel",
  pickFileTitle: "tray.pickFileTitle",
  textFiles: "tray.textFiles",
  allFiles: "tray.allFiles",
  pageStoppedTitle: "tray.pageStoppedTitle",
  pageCrashed: "tray.pageCrashed",
  pageOutOfMemory: "tray.pageOutOfMemory",
  pageEnded: "tray.pageEnded",
  tryAgain: "tray.tryAgain",
};

export function shellLabels(t: Translate): ShellLabels {
  const entries = Object.entries(LABEL_KEYS).map(([name, key]) => [name, t(key)]);
  return Object.fromEntries(entries) as ShellLabels;
}
