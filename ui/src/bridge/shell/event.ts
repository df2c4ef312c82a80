// Events from the program's web view: it calls window.__korvaleEvent(name, payloadText).
// Loaded only inside the program.
import type { Unlisten } from "../types";

type Handler = (payload: unknown) => void;

// One entry per listen call, so the same handler listening twice is removed one listen at a time.
const handlers = new Map<string, Set<{ handler: Handler }>>();

// A failing handler must not keep the others from the event, nor go unseen.
function rethrowLater(error: unknown): void {
  setTimeout(() => {
    throw error;
  });
}

function deliver(name: string, payloadText?: unknown): void {
  const entries = handlers.get(name);
  if (entries === undefined || entries.size === 0) return;
  let payload: unknown = payloadText;
  if (typeof payloadText === "string") {
    try {
      payload = JSON.parse(payloadText);
    } catch (error) {
      rethrowLater(error);
      return;
    }
  }
  for (const entry of [...entries]) {
    try {
      entry.handler(payload);
    } catch (error) {
      rethrowLater(error);
    }
  }
}

window.__korvaleEvent = deliver;

export async function listen(event: string, handler: Handler): Promise<Unlisten> {
  const entry = { handler };
  let entries = handlers.get(event);
  if (entries === undefined) {
    entries = new Set();
    handlers.set(event, entries);
  }
  entries.add(entry);
  return () => {
    handlers.get(event)?.delete(entry);
  };
}
