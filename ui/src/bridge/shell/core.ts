// Command invocation through the program's web view. Loaded only inside the program.

// The program answers with the result's JSON text, or rejects with the command error text.
export async function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  let reply: unknown;
  try {
    const ipc = window.webkit!.messageHandlers!.ipc!;
    reply = await ipc.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
  } catch (reason) {
    throw reason instanceof Error ? reason.message : reason;
  }
  return typeof reply === "string" ? JSON.parse(reply) : reply;
}
