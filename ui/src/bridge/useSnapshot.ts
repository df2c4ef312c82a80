import { useEffect, useState } from "react";
import { unlistenOnCleanup } from "./bridge";
import { commandApi } from "./commands";
import { eventApi } from "./events";
import { keepEqualParts } from "./merge";
import type { CommandError, Snapshot } from "./types";

export interface SnapshotState {
  snapshot: Snapshot | null;
  error: CommandError | null;
}

// The engine state for the whole page: the first answer of "get_snapshot", then every
// "snapshot" event merged in. An event that overtakes the answer wins: it is newer.
export function useSnapshot(): SnapshotState {
  const [state, setState] = useState<SnapshotState>({ snapshot: null, error: null });
  useEffect(() => {
    let active = true;
    let eventSeen = false;
    const subscription = eventApi.snapshot((next) => {
      eventSeen = true;
      setState((prev) => {
        const snapshot = keepEqualParts(prev.snapshot, next);
        return snapshot === prev.snapshot && prev.error === null ? prev : { snapshot, error: null };
      });
    });
    const cleanup = unlistenOnCleanup(subscription);
    // Listen first, then ask, so that no change between the answer and the listener is lost.
    subscription
      .catch(() => {})
      .then(() => (active ? commandApi.getSnapshot() : undefined))
      .then(
        (snapshot) => {
          if (active && snapshot !== undefined && !eventSeen) setState({ snapshot, error: null });
        },
        (error: CommandError) => {
          if (active) setState((prev) => ({ ...prev, error }));
        },
      );
    return () => {
      active = false;
      cleanup();
    };
  }, []);
  return state;
}
