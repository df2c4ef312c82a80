import { toCommandError } from "../bridge";
import type { AppInfo, CommandError, Snapshot, SnapshotState, UsageStatus } from "../bridge";

export type Screen = "main" | "settings" | "servers";

export type View = "settings" | "servers" | "engineFailure" | "loading" | "consent" | "modeChoice" | "login" | "main";

export function initialScreen(search: string = window.location.search): Screen {
  const asked = new URLSearchParams(search).get("screen");
  return asked === "settings" || asked === "servers" ? asked : "main";
}

// An engine that failed at start outranks everything; before the first snapshot a shell error or
// a failed first answer stands in, except the engine still starting, which is waited for.
export function startErrorOf(
  info: AppInfo | null,
  state: SnapshotState,
  shellError: CommandError | null,
): CommandError | null {
  if (info?.coreError) return toCommandError(info.coreError);
  if (state.snapshot !== null) return null;
  if (shellError !== null) return shellError;
  if (state.error !== null && state.error.code !== "core_unavailable") return state.error;
  return null;
}

export interface ChoiceInput {
  screen: Screen;
  snapshot: Snapshot | null;
  startError: CommandError | null;
  usage: UsageStatus | null;
  stopRequested: boolean;
  shellError: CommandError | null;
}

export function askConsentOf(input: ChoiceInput): boolean {
  return (
    input.usage !== null &&
    input.usage.available &&
    input.usage.consent === null &&
    input.snapshot?.role !== "on_air" &&
    !input.stopRequested &&
    input.shellError === null
  );
}

export function chooseView(input: ChoiceInput): View {
  const { screen, snapshot, startError } = input;
  if (screen === "settings") return "settings";
  if (screen === "servers" && snapshot !== null) return "servers";
  if (startError !== null) return "engineFailure";
  if (snapshot === null) return "loading";
  if (askConsentOf(input) && screen === "main") return "consent";
  if (snapshot.mode === null && !snapshot.loggedIn) return "modeChoice";
  if (!snapshot.loggedIn && snapshot.mode !== "standalone") return "login";
  return "main";
}
