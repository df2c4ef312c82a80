import type { CommandError } from "./types";

function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    // JSON.stringify(undefined) gives no text at all; the detail must still be one.
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// Any rejection becomes a code and a detail: the program's error text is a JSON object with a
// text "code"; anything else (the shell's own refusals, surprises) is "other" with the whole text.
export function toCommandError(reason: unknown): CommandError {
  const text = rejectionText(reason);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { code: "other", detail: text };
  }
  if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) {
    const { code, detail } = parsed as { code?: unknown; detail?: unknown };
    if (typeof code === "string") {
      return { code, detail: typeof detail === "string" ? detail : null };
    }
  }
  return { code: "other", detail: text };
}
