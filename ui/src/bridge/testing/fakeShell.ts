// Test support: the program's web view as the page sees it (the "ipc" handler with reply and
// window.__korvaleEvents), with every call held until the test answers it.
import { vi } from "vitest";

export interface HeldCall {
  cmd: string;
  args: Record<string, unknown>;
  text: string;
  resolve: (resultText: string) => void;
  reject: (message: string) => void;
}

export interface FakeShell {
  calls: HeldCall[];
  // Called as each call arrives, before it is held; may answer it at once.
  onCall: (call: HeldCall) => void;
  // One event in a batch of its own, as the program delivers it.
  emit: (name: string, payload: unknown) => void;
  bridge: typeof import("../index");
}

// Installs the handler, then loads the bridge afresh so that it sees the program.
export async function installFakeShell(): Promise<FakeShell> {
  const shell = { calls: [] as HeldCall[], onCall: (_call: HeldCall) => {} } as FakeShell;
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: (text: string) =>
          new Promise((resolve, reject) => {
            const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
            const call: HeldCall = {
              cmd,
              args,
              text,
              resolve,
              reject: (message) => reject(new Error(message)),
            };
            shell.calls.push(call);
            shell.onCall(call);
          }),
      },
    },
  };
  vi.resetModules();
  shell.bridge = await import("../index");
  await shell.bridge.getBridge();
  shell.emit = (name, payload) => window.__korvaleEvents!(JSON.stringify([name, JSON.stringify(payload)]));
  return shell;
}

export function removeFakeShell(): void {
  delete window.webkit;
  delete window.__korvaleEvent;
  delete window.__korvaleEvents;
}

// Lets every settled promise run its handlers.
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
