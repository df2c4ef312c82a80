import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ServerProfile, ShellLabels } from "./types";
import { flush, installFakeShell, removeFakeShell, type FakeShell } from "./testing/fakeShell";

const profile = { id: "p1", host: "radio.example.net" } as ServerProfile;
const labels = { show: "Mostra" } as ShellLabels;

type Api = FakeShell["bridge"]["commandApi"];
// Every member, the command it sends and exactly the argument object the program receives.
const members: [keyof Api, (api: Api) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getSnapshot", (a) => a.getSnapshot(), "get_snapshot", {}],
  ["login", (a) => a.login("ann", "pw"), "login", { username: "ann", password: "pw", radio: null }],
  ["login", (a) => a.login("ann", "pw", "wave"), "login", { username: "ann", password: "pw", radio: "wave" }],
  ["logout", (a) => a.logout(), "logout", {}],
  ["goOnAir", (a) => a.goOnAir(), "go_on_air", {}],
  ["localStop", (a) => a.localStop(), "local_stop", {}],
  ["setGainDb", (a) => a.setGainDb(-3.5), "set_gain_db", { gainDb: -3.5 }],
  ["setLoudness", (a) => a.setLoudness(true, -16), "set_loudness", { enabled: true, targetLufs: -16 }],
  ["setInputDevice", (a) => a.setInputDevice(null), "set_input_device", { device: null }],
  ["setInputDevice", (a) => a.setInputDevice("app:mixxx"), "set_input_device", { device: "app:mixxx" }],
  ["setChannel", (a) => a.setChannel("plus"), "set_channel", { slug: "plus" }],
  ["listInputDevices", (a) => a.listInputDevices(), "list_input_devices", { refresh: false }],
  ["listInputDevices", (a) => a.listInputDevices(true), "list_input_devices", { refresh: true }],
  ["setManualTitle", (a) => a.setManualTitle(null), "set_manual_title", { title: null }],
  ["setNowplayingFile", (a) => a.setNowplayingFile("/tmp/np.txt"), "set_nowplaying_file", { path: "/tmp/np.txt" }],
  ["pickNowplayingFile", (a) => a.pickNowplayingFile(), "pick_nowplaying_file", {}],
  ["getAutostart", (a) => a.getAutostart(), "get_autostart", {}],
  ["setAutostart", (a) => a.setAutostart(false), "set_autostart", { enabled: false }],
  ["getAppInfo", (a) => a.getAppInfo(), "get_app_info", {}],
  ["setShellLabels", (a) => a.setShellLabels(labels), "set_shell_labels", { labels }],
  ["quitApp", (a) => a.quitApp(), "quit_app", {}],
  ["checkUpdate", (a) => a.checkUpdate(), "check_update", {}],
  ["installUpdate", (a) => a.installUpdate(), "install_update", {}],
  ["getReleaseNotice", (a) => a.getReleaseNotice(), "get_release_notice", {}],
  ["checkRelease", (a) => a.checkRelease(), "check_release", {}],
  ["openReleasePage", (a) => a.openReleasePage("https://x/"), "open_release_page", { url: "https://x/" }],
  ["usageStatsStatus", (a) => a.usageStatsStatus(), "usage_stats_status", {}],
  ["setUsageStats", (a) => a.setUsageStats(true), "set_usage_stats", { consent: true }],
  ["log", (a) => a.log("error", "boom"), "ui_log", { level: "error", message: "boom" }],
  ["cloudStatus", (a) => a.cloudStatus(), "cloud_status", {}],
  ["cloudLinkStart", (a) => a.cloudLinkStart(), "cloud_link_start", {}],
  ["cloudLinkCancel", (a) => a.cloudLinkCancel(), "cloud_link_cancel", {}],
  ["cloudUnlink", (a) => a.cloudUnlink(), "cloud_unlink", {}],
  ["setMode", (a) => a.setMode("standalone"), "set_mode", { mode: "standalone" }],
  ["listProfiles", (a) => a.listProfiles(), "list_profiles", {}],
  ["saveProfile", (a) => a.saveProfile(profile), "save_profile", { profile, password: null }],
  ["saveProfile", (a) => a.saveProfile(profile, "s3cret"), "save_profile", { profile, password: "s3cret" }],
  ["deleteProfile", (a) => a.deleteProfile("p1"), "delete_profile", { id: "p1" }],
  ["testConnection", (a) => a.testConnection(profile), "test_connection", { profile, password: null }],
  ["testConnection", (a) => a.testConnection(profile, ""), "test_connection", { profile, password: "" }],
];

let shell: FakeShell;
beforeEach(async () => {
  shell = await installFakeShell();
  shell.onCall = (call) => call.resolve("null");
});
afterEach(removeFakeShell);

describe("commandApi", () => {
  it("has the program's 35 commands, each in the table above", () => {
    const names = Object.keys(shell.bridge.commandApi);
    expect(names).toHaveLength(35);
    expect(new Set(members.map(([name]) => name))).toEqual(new Set(names));
    expect(new Set(members.map(([, , cmd]) => cmd)).size).toBe(35);
  });

  it.each(members)("%s sends %s with its arguments", async (_name, call, cmd, args) => {
    await call(shell.bridge.commandApi);
    expect(shell.calls).toHaveLength(1);
    expect(JSON.parse(shell.calls[0]!.text)).toEqual({ cmd, args });
  });
});

describe("the program's transport", () => {
  it("parses the answer's JSON text", async () => {
    shell.onCall = (call) => call.resolve('{"version":"0.4.0","coreError":null}');
    await expect(shell.bridge.commandApi.getAppInfo()).resolves.toEqual({ version: "0.4.0", coreError: null });
  });

  it("turns the rejection's message into the command error", async () => {
    shell.onCall = (call) => call.reject('{"code":"storage","detail":"permission denied: state.json"}');
    await expect(shell.bridge.commandApi.goOnAir()).rejects.toEqual({
      code: "storage",
      detail: "permission denied: state.json",
    });
    shell.onCall = (call) => call.reject("invalid args `gainDb` for command `set_gain_db`: missing");
    await expect(shell.bridge.commandApi.setGainDb(1)).rejects.toEqual({
      code: "other",
      detail: "invalid args `gainDb` for command `set_gain_db`: missing",
    });
  });

  it("delivers events to every listener of the name until each unlistens", async () => {
    const seen: unknown[] = [];
    const first = await shell.bridge.subscribe("cloud", (p) => seen.push(["first", p]));
    await shell.bridge.subscribe("cloud", (p) => seen.push(["second", p]));
    await shell.bridge.subscribe("levels", (p) => seen.push(["levels", p]));
    shell.emit("cloud", { state: "linked" });
    first();
    shell.emit("cloud", { state: "unlinked" });
    expect(seen).toEqual([
      ["first", { state: "linked" }],
      ["second", { state: "linked" }],
      ["second", { state: "unlinked" }],
    ]);
  });

  it("still delivers to the other listeners when one throws, and reports the failure", async () => {
    const seen: unknown[] = [];
    await shell.bridge.subscribe("levels", () => {
      throw new Error("meter broke");
    });
    await shell.bridge.subscribe("levels", (p) => seen.push(p));
    vi.useFakeTimers();
    try {
      shell.emit("levels", { agcGainDb: 1 });
      expect(seen).toEqual([{ agcGainDb: 1 }]);
      expect(() => vi.runAllTimers()).toThrow("meter broke");
    } finally {
      vi.useRealTimers();
    }
  });

  it("gives the event members their payloads: the stop request none, a shell error as code and detail", async () => {
    const stops: unknown[][] = [];
    const errors: unknown[] = [];
    await shell.bridge.eventApi.requestStop((...args: unknown[]) => stops.push(args));
    await shell.bridge.eventApi.shellError((e) => errors.push(e));
    shell.emit("request-stop", null);
    shell.emit("shell-error", '{"code":"core_unavailable","detail":"the audio core panicked while starting"}');
    expect(stops).toEqual([[]]);
    expect(errors).toEqual([{ code: "core_unavailable", detail: "the audio core panicked while starting" }]);
  });
});

describe("log", () => {
  it("swallows every failure", async () => {
    shell.onCall = (call) => call.reject("Command ui_log not found");
    await expect(shell.bridge.log("error", "x")).resolves.toBeUndefined();
  });
});

describe("unlistenOnCleanup", () => {
  function deferred() {
    let resolve!: (unlisten: () => void) => void;
    let reject!: (reason: unknown) => void;
    const promise = new Promise<() => void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  it("ends a subscription made after the cleanup ran, and only once", async () => {
    const pending = deferred();
    let ended = 0;
    const cleanup = shell.bridge.unlistenOnCleanup(pending.promise);
    cleanup();
    cleanup();
    pending.resolve(() => ended++);
    await flush();
    expect(ended).toBe(1);
  });

  it("ends a made subscription at once", async () => {
    let ended = 0;
    const cleanup = shell.bridge.unlistenOnCleanup(Promise.resolve(() => ended++));
    await flush();
    expect(ended).toBe(0);
    cleanup();
    expect(ended).toBe(1);
  });

  it("ignores a failed subscription", async () => {
    const pending = deferred();
    const cleanup = shell.bridge.unlistenOnCleanup(pending.promise);
    pending.reject(new Error("no listening"));
    await flush();
    expect(() => cleanup()).not.toThrow();
  });

  it("leaves no listener behind for a component gone before its subscription was made", async () => {
    const seen: unknown[] = [];
    const cleanup = shell.bridge.unlistenOnCleanup(shell.bridge.eventApi.cloud((s) => seen.push(s)));
    cleanup();
    await flush();
    shell.emit("cloud", { state: "linked" });
    expect(seen).toEqual([]);
  });
});
