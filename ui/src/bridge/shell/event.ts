// Events from the program's web view: it calls window.__korvaleEvents(batchText) with the JSON
// text [name, payloadText, name, payloadText, ...] of the events queued since its last call.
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

// Each event of the batch in order; a malformed batch is reported, never thrown back to the
// program, and its complete pairs are still delivered.
function deliverBatch(batchText: string): void {
  let batch: unknown;
  try {
    batch = JSON.parse(batchText);
  } catch (error) {
    console.error("event batch is not JSON:", error);
    return;
  }
  if (!Array.isArray(batch)) {
    console.error("event batch is not an array:", batchText);
    return;
  }
  for (let i = 0; i + 1 < batch.length; i += 2) {
    const name: unknown = batch[i];
    if (typeof name === "string") deliver(name, batch[i + 1]);
    else console.error("event batch has a name that is not a string:", name);
  }
  if (batch.length % 2 !== 0) console.error("event batch ends with a name and no payload:", batch.at(-1));
}

window.__korvaleEvent = deliver;
window.__korvaleEvents = deliverBatch;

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
