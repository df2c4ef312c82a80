import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { toCommandError } from "./errors";
import type { CommandError } from "./types";

export type ActionResult<R> = { ok: true; value: R } | { ok: false };

export interface ActionState<A extends unknown[], R> {
  run: (...args: A) => Promise<ActionResult<R>>;
  busy: boolean;
  error: CommandError | null;
  setError: (error: CommandError | null) => void;
}

// Runs an action with a busy flag and its error; overlapping runs are counted, not queued, and
// `run` never rejects.
export function useAction<A extends unknown[], R>(
  action: (...args: A) => Promise<R> | R,
  onError?: (error: CommandError | null) => void,
): ActionState<A, R> {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<CommandError | null>(null);
  const latest = useRef({ action, onError });
  useLayoutEffect(() => {
    latest.current = { action, onError };
  });
  const inFlight = useRef(0);

  const run = useCallback(async (...args: A): Promise<ActionResult<R>> => {
    inFlight.current += 1;
    setBusy(true);
    setError(null);
    latest.current.onError?.(null);
    try {
      const value = await latest.current.action(...args);
      return { ok: true, value };
    } catch (reason) {
      const failure = toCommandError(reason);
      setError(failure);
      latest.current.onError?.(failure);
      return { ok: false };
    } finally {
      inFlight.current -= 1;
      if (inFlight.current === 0) setBusy(false);
    }
  }, []);

  return { run, busy, error, setError };
}
