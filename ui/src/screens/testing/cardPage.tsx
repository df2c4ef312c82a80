// Test support for the cards and the servers screen: their modules loaded afresh over the fake
// program, which answers the named commands at once and holds the others for the test.
import type { ReactElement } from "react";
import { act, cleanup, render } from "@testing-library/react";
import { flush, installFakeShell, removeFakeShell, type HeldCall } from "../../bridge/testing/fakeShell";

export type Answers = Record<string, unknown>;

async function loadModules() {
  const [i18n, channel, input, meta, servers, editor] = await Promise.all([
    import("../../i18n"),
    import("../main/ChannelSelect"),
    import("../main/InputCard"),
    import("../main/MetadataCard"),
    import("../servers/ServersScreen"),
    import("../servers/ProfileEditor"),
  ]);
  return { ...i18n, ...channel, ...input, ...meta, ...servers, ...editor };
}

export type CardModules = Awaited<ReturnType<typeof loadModules>>;

export interface CardPage {
  mods: CardModules;
  calls: (cmd: string) => HeldCall[];
  // Draws the element, and draws it again with new properties.
  mount: (element: ReactElement) => { update: (element: ReactElement) => void };
  settle: () => Promise<void>;
}

export async function cardPage(answers: Answers = {}): Promise<CardPage> {
  const shell = await installFakeShell();
  shell.onCall = (call) => {
    if (Object.hasOwn(answers, call.cmd)) call.resolve(JSON.stringify(answers[call.cmd] ?? null));
  };
  const mods = await loadModules();
  const wrap = (element: ReactElement) => <mods.I18nProvider>{element}</mods.I18nProvider>;
  return {
    mods,
    calls: (cmd) => shell.calls.filter((call) => call.cmd === cmd),
    mount: (element) => {
      const view = render(wrap(element));
      return { update: (next) => view.rerender(wrap(next)) };
    },
    settle: () => act(flush),
  };
}

export function tearDownCards(): void {
  cleanup();
  removeFakeShell();
}
