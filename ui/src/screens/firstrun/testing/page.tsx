// Test support: a screen's modules loaded afresh over the fake program, which answers the named
// commands at once and holds the others for the test.
import type { ReactElement } from "react";
import { act, cleanup, render } from "@testing-library/react";
import {
  flush,
  installFakeShell,
  removeFakeShell,
  type FakeShell,
  type HeldCall,
} from "../../../bridge/testing/fakeShell";

export interface ScreenPage<M> {
  shell: FakeShell;
  mods: M;
  calls: (cmd: string) => HeldCall[];
  mount: (element: (mods: M) => ReactElement) => ReturnType<typeof render>;
  answer: (cmd: string, result?: unknown) => Promise<void>;
  fail: (cmd: string, code: string, detail?: string | null) => Promise<void>;
}

export async function screenPage<M>(
  load: () => Promise<M>,
  answers: Record<string, unknown> = {},
): Promise<ScreenPage<M>> {
  const shell = await installFakeShell();
  shell.onCall = (call) => {
    if (Object.hasOwn(answers, call.cmd)) call.resolve(JSON.stringify(answers[call.cmd] ?? null));
  };
  const mods = await load();
  const { I18nProvider } = await import("../../../i18n");
  const calls = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);
  return {
    shell,
    mods,
    calls,
    mount: (element) => render(<I18nProvider>{element(mods)}</I18nProvider>),
    answer: async (cmd, result = null) => {
      await act(flush);
      calls(cmd).at(-1)!.resolve(JSON.stringify(result));
      await act(flush);
    },
    fail: async (cmd, code, detail = null) => {
      await act(flush);
      calls(cmd).at(-1)!.reject(JSON.stringify({ code, detail }));
      await act(flush);
    },
  };
}

export function tearDownPage(): void {
  cleanup();
  removeFakeShell();
}

export { flush };
