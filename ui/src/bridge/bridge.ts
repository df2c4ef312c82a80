import { outsideShell } from "./environment";
import { toCommandError } from "./errors";
import { outsideBridge } from "./outside";
import type { Bridge, Unlisten } from "./types";

let pending: Promise<Bridge> | undefined;

async function loadBridge(): Promise<Bridge> {
  if (outsideShell) {
    if (__KORVALE_MOCK__) {
      const { createMockBridge } = await import("../mock/mock");
      return createMockBridge();
    }
    return outsideBridge;
  }
  const [core, event] = await Promise.all([import("./shell/core"), import("./shell/event")]);
  return { invoke: core.invoke, listen: event.listen };
}

// The one bridge of this page load, loaded on first use.
export function getBridge(): Promise<Bridge> {
  pending ??= loadBridge();
  return pending;
}

// Rejects with a CommandError, whatever the bridge rejected with.
export async function invokeCommand<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    const bridge = await getBridge();
    return (await bridge.invoke(cmd, args)) as T;
  } catch (reason) {
    throw toCommandError(reason);
  }
}

export async function subscribe(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = await getBridge();
  return bridge.listen(event, handler);
}

// A cleanup that also ends a subscription still being made: a component that went away never
// keeps a listener. A failed subscription has nothing to end.
export function unlistenOnCleanup(subscription: Promise<Unlisten>): () => void {
  let cleaned = false;
  let unlisten: Unlisten | undefined;
  subscription.then(
    (made) => {
      if (cleaned) made();
      else unlisten = made;
    },
    () => {},
  );
  return () => {
    if (cleaned) return;
    cleaned = true;
    unlisten?.();
    unlisten = undefined;
  };
}
