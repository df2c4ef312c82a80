import { subscribe } from "./bridge";
import { toCommandError } from "./errors";
import type { CloudStatus, CommandError, Levels, ReleaseNotice, Snapshot, Unlisten } from "./types";

// One member per event the page hears; each yields the pending unlisten operation.
export const eventApi = {
  snapshot: (handler: (snapshot: Snapshot) => void): Promise<Unlisten> =>
    subscribe("snapshot", (payload) => handler(payload as Snapshot)),
  levels: (handler: (levels: Levels) => void): Promise<Unlisten> =>
    subscribe("levels", (payload) => handler(payload as Levels)),
  releaseAvailable: (handler: (notice: ReleaseNotice) => void): Promise<Unlisten> =>
    subscribe("release-available", (payload) => handler(payload as ReleaseNotice)),
  requestStop: (handler: () => void): Promise<Unlisten> => subscribe("request-stop", () => handler()),
  shellError: (handler: (error: CommandError) => void): Promise<Unlisten> =>
    subscribe("shell-error", (payload) => handler(toCommandError(payload))),
  cloud: (handler: (status: CloudStatus) => void): Promise<Unlisten> =>
    subscribe("cloud", (payload) => handler(payload as CloudStatus)),
};
