import { useCallback, useEffect, useState } from "react";
import type { CommandError } from "../../bridge";

export const TOAST_MS = 10_000;
export const GOING_MS = 4_000;

// One error at a time; each new one is shown for the full time again.
export function useToast(): [CommandError | null, (error: CommandError | null) => void] {
  const [toast, setToast] = useState<{ error: CommandError } | null>(null);
  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  const set = useCallback((error: CommandError | null) => setToast(error === null ? null : { error }), []);
  return [toast?.error ?? null, set];
}

// Set after a successful go-on-air until the snapshot catches up: cleared at once by the role or
// a handover, else after a while, the wait restarting whenever either of them changes.
export function useGoingFlag(onAir: boolean, inTransition: boolean): [boolean, () => void] {
  const [going, setGoing] = useState(false);
  const caughtUp = onAir || inTransition;
  useEffect(() => {
    if (!going) return;
    if (caughtUp) {
      setGoing(false);
      return;
    }
    const timer = setTimeout(() => setGoing(false), GOING_MS);
    return () => clearTimeout(timer);
  }, [going, caughtUp, onAir, inTransition]);
  return [going, useCallback(() => setGoing(true), [])];
}
