// Test support: a complete snapshot of a logged-in computer on standby, and a page loaded over
// the fake program.
import type { ReactElement } from "react";
import { cleanup, render } from "@testing-library/react";
import type { Snapshot, SinkStatus } from "../../../bridge/types";
import {
  flush,
  installFakeShell,
  removeFakeShell,
  type FakeShell,
  type HeldCall,
} from "../../../bridge/testing/fakeShell";

export function snapshotOf(changes: Partial<Snapshot> = {}): Snapshot {
  return {
    appVersion: "0.4.0",
    loggedIn: true,
    radio: { codename: "ona", name: "Ona Nord" },
    deviceId: "dev-1",
    deviceName: "Studio PC",
    backend: {
      url: "https://api.invalid",
      reachable: true,
      lastOk: null,
      unreachableSince: null,
      lastError: null,
      revoked: false,
    },
    role: "standby",
    localStop: false,
    desiredRev: 1,
    appliedRev: 1,
    gainDb: 0,
    transition: null,
    input: { device: null, state: "ok", error: null, errorCode: null },
    sinks: [],
    streams: [],
    targets: [],
    title: { current: null, source: "none", manual: null, nowplayingFile: null, programme: null },
    configVersion: null,
    updateRequired: false,
    lastError: null,
    goOnAirBlocker: null,
    busy: false,
    pinnedInput: null,
    warnings: [],
    devInputs: false,
    loudness: { enabled: false, targetLufs: -16, maxGainDb: 12 },
    mode: "korvale",
    profiles: [],
    sending: false,
    notSendingReason: null,
    channel: null,
    channels: [],
    channelPending: null,
    ...changes,
  };
}

export function sink(state: SinkStatus["state"], target = `srv-${state}`): SinkStatus {
  return {
    streamId: 1,
    streamName: "Main",
    mount: "/main",
    bitrate: 128,
    target,
    state,
    errorCode: null,
    error: null,
    since: null,
    bytesSent: 0,
    reconnects: 0,
    profileId: null,
    listenUrl: null,
  };
}

export type Answers = Record<string, unknown>;

export interface Page {
  shell: FakeShell;
  calls: (cmd: string) => HeldCall[];
}

// Loads the page's modules afresh over the fake program, which answers the named commands at
// once and holds the others for the test.
export async function pageOver(answers: Answers = {}): Promise<Page & { mods: PageModules }> {
  const shell = await installFakeShell();
  shell.onCall = (call) => {
    if (Object.hasOwn(answers, call.cmd)) call.resolve(JSON.stringify(answers[call.cmd] ?? null));
  };
  const mods = await loadModules();
  return { shell, mods, calls: (cmd) => shell.calls.filter((call) => call.cmd === cmd) };
}

async function loadModules() {
  const [i18n, app, main, gain, leveller, meters, styles] = await Promise.all([
    import("../../../i18n"),
    import("../../../frame/App"),
    import("../MainScreen"),
    import("../GainSlider"),
    import("../LevellerControl"),
    import("../LevelMeters"),
    import("../styleCache"),
  ]);
  return {
    I18nProvider: i18n.I18nProvider,
    useI18n: i18n.useI18n,
    App: app.App,
    MainScreen: main.MainScreen,
    GainSlider: gain.GainSlider,
    LevellerControl: leveller.LevellerControl,
    LevelMeters: meters.LevelMeters,
    StyleWriter: styles.StyleWriter,
  };
}

export type PageModules = Awaited<ReturnType<typeof loadModules>>;

export function renderIn(mods: PageModules, element: ReactElement) {
  const { I18nProvider } = mods;
  return render(<I18nProvider>{element}</I18nProvider>);
}

export function tearDown(): void {
  cleanup();
  removeFakeShell();
}

export { flush };
