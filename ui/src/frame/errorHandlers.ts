import { log } from "../bridge";

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// Reports what nobody caught to the program's log; the page itself is left as it is.
export function installErrorHandlers(target: Window = window): void {
  target.addEventListener("error", (event: ErrorEvent) => {
    const message = event.error instanceof Error ? event.error.message : event.message;
    void log("error", `window error: ${message} at ${event.filename}:${event.lineno}`);
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    void log("error", `unhandled rejection: ${reasonText(event.reason)}`);
  });
}
