import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toCommandError } from "../bridge/errors";
import type { CloudStatus, Levels, ServerProfile, Snapshot } from "../bridge/types";
import { defaultProfile } from "../standalone";
import { LevelGenerator } from "./levels";
import { createMockProgram } from "./mock";
import { wrongSourcePassword } from "./samples";
import { testRules } from "./testRules";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-12-16T10:00:00Z"));
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

function start(search: string) {
  const { program, bridge } = createMockProgram(search);
  const snapshots: Snapshot[] = [];
  const links: CloudStatus[] = [];
  void bridge.listen("snapshot", (s) => snapshots.push(s as Snapshot));
  void bridge.listen("cloud", (s) => links.push(s as CloudStatus));
  const invoke = (cmd: string, args?: Record<string, unknown>) => bridge.invoke(cmd, args);
  // The command error the page would see, or null when the command succeeded.
  const failure = async (cmd: string, args?: Record<string, unknown>) => {
    const outcome = invoke(cmd, args).then(
      () => null,
      (reason) => toCommandError(reason),
    );
    await vi.runAllTimersAsync().catch(() => {});
    return outcome;
  };
  return { program, bridge, invoke, failure, snapshots, links, now: () => program.snapshot };
}

// Lets `ms` pass, running every timer and the promise handlers they start.
const pass = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("derived fields", () => {
  it.each([
    ["logged_out", "not_logged_in", false, null],
    ["first_run", "not_logged_in", false, null],
    ["choose_radio", "not_logged_in", false, null],
    ["base_any_other", null, false, null],
    ["stopped_locally", null, false, null],
    ["on_air", "already_on_air", true, null],
    ["on_air_not_sending", "already_on_air", true, "source_password_unavailable"],
    ["on_air_no_streams", "already_on_air", true, "no_streams"],
    ["blocked_no_streams", "no_streams", false, null],
    ["transition_release", "already_on_air", true, null],
    ["transition_take", "transition_in_progress", true, null],
    ["backend_unreachable", "already_on_air", true, null],
    ["update_required", "update_required", false, null],
    ["blocked_backend_unreachable", "backend_unreachable", false, null],
    ["blocked_device_revoked", "device_revoked", false, null],
    ["blocked_transition_in_progress", "transition_in_progress", false, null],
    ["blocked_broadcaster_not_enabled", "broadcaster_not_enabled", false, null],
    ["blocked_source_password_unavailable", "source_password_unavailable", false, null],
    ["blocked_no_config", "no_config", false, null],
    ["standalone_empty", "no_profiles", false, null],
    ["standalone_standby", null, false, null],
    ["standalone_on_air", "already_on_air", true, null],
  ])("%s: blocker %s, busy %s, not sending %s", (scenario, blocker, busy, notSending) => {
    const s = start(`?scenario=${scenario}`).now();
    expect([s.goOnAirBlocker, s.busy, s.notSendingReason]).toEqual([blocker, busy, notSending]);
    expect(s.sending).toBe(s.sinks.some((sink) => sink.state === "connected"));
  });

  it("builds the sample station: four connections in cloud mode, one per enabled profile standalone", () => {
    const onAir = start("?scenario=on_air").now();
    expect(onAir.sinks.map((sink) => sink.state)).toEqual(["connected", "connected", "connected", "connecting"]);
    expect(onAir.sinks[3]).toMatchObject({ reconnects: 3, errorCode: "unreachable", error: "connection refused" });
    expect(onAir.title.source).toBe("now_playing_file");
    const standby = start("?scenario=standalone_standby").now();
    expect(standby.sinks.map((sink) => [sink.streamId, sink.mount, sink.bitrate, sink.state])).toEqual([
      [0, "/live", 128, "idle"],
      [1, "/mobile", 64, "idle"],
      [2, "#1", 96, "idle"],
    ]);
    expect(standby.sinks[0]!.listenUrl).toBe("https://cast.onalliure.example:8443/live");
    expect(
      start("?scenario=unsupported_streams")
        .now()
        .sinks.slice(4)
        .map((sink) => sink.state),
    ).toEqual(["unsupported", "unsupported"]);
  });

  it.each([
    {
      search: "?scenario=on_air&channel=plus",
      read: (s: Snapshot) => [s.channel?.slug, s.streams.length, s.sinks.map((k) => k.state), s.title.programme],
      expected: ["plus", 2, ["connected", "connected", "connected", "connected"], null],
    },
    {
      search: "?scenario=on_air&channel=gone",
      read: (s: Snapshot) => [s.channel, s.streams.length, s.notSendingReason],
      expected: [{ slug: "gone", name: "" }, 0, "no_streams"],
    },
    {
      search: "?scenario=base&switching=plus",
      read: (s: Snapshot) => [s.channelPending, s.goOnAirBlocker],
      expected: ["plus", "no_config"],
    },
    { search: "?scenario=base&channels=1", read: (s: Snapshot) => s.channels.map((c) => c.slug), expected: ["main"] },
    {
      search: "?scenario=logged_out&channel=plus&switching=plus",
      read: (s: Snapshot) => [s.channel, s.channelPending],
      expected: [null, null],
    },
  ])("the channel parameters: $search", ({ search, read, expected }) => {
    expect(read(start(search).now())).toEqual(expected);
  });
});

describe("going on air and stopping", () => {
  it.each([
    ["logged_out", "not_logged_in"],
    ["blocked_no_config", "no_config"],
    ["on_air", "already_on_air"],
    ["standalone_empty", "no_profiles"],
    ["standalone_on_air", "already_on_air"],
  ])("%s refuses with the blocker %s", async (scenario, code) => {
    expect(await start(`?scenario=${scenario}`).failure("go_on_air")).toEqual({ code, detail: "mock" });
  });

  it("cloud: connecting after 0.4 s, on air 0.9 s later, connected 2.2 s after that", async () => {
    const m = start("?scenario=base");
    const answered = vi.fn();
    void m.invoke("go_on_air").then(answered);
    await pass(399);
    expect(m.now().sinks[0]!.state).toBe("idle");
    await pass(1);
    expect(answered).toHaveBeenCalledWith(null);
    expect(m.now()).toMatchObject({ role: "standby", desiredRev: 13, appliedRev: 12 });
    expect(m.now().sinks.every((sink) => sink.state === "connecting")).toBe(true);
    await pass(900);
    expect(m.now()).toMatchObject({ role: "on_air", appliedRev: 13, busy: true, sending: false });
    await pass(2200);
    expect(m.now()).toMatchObject({ sending: true, goOnAirBlocker: "already_on_air" });
  });

  it("a stop voids the steps still to come of the go-on-air before it", async () => {
    const m = start("?scenario=base");
    void m.invoke("go_on_air");
    await pass(500);
    await m.invoke("local_stop");
    await pass(5000);
    expect(m.now()).toMatchObject({ role: "standby", localStop: true, busy: false });
    expect(m.now().sinks.every((sink) => sink.state === "idle")).toBe(true);
  });

  it("standalone: every profile connecting, then each as the test rules answer its stored password", async () => {
    const m = start("?scenario=standalone_standby");
    const shout = m.now().profiles[2]!;
    const savings = [
      m.invoke("save_profile", { profile: shout, password: wrongSourcePassword }),
      m.invoke("save_profile", { profile: { ...m.now().profiles[1]!, port: 9 }, password: null }),
    ];
    await pass(300);
    await Promise.all(savings);
    await m.invoke("go_on_air");
    expect(m.now().sinks.map((sink) => sink.state)).toEqual(["connecting", "connecting", "connecting"]);
    await pass(1200);
    expect(m.now().sinks.map((sink) => [sink.state, sink.errorCode, sink.reconnects])).toEqual([
      ["connected", null, 0],
      ["unreachable", "refused", 1],
      ["auth_failed", "wrong_password", 1],
    ]);
    await m.invoke("local_stop");
    expect(m.now()).toMatchObject({ role: "standby", localStop: false, goOnAirBlocker: null });
  });
});

describe("the test rules", () => {
  const icecast: ServerProfile = { ...defaultProfile(), host: "cast.example", port: 8000, mount: "/live" };
  it.each([
    [
      "a host with nowhere",
      { host: "nowhere.example" },
      null,
      "dns",
      "resolve nowhere.example: Name or service not known",
    ],
    ["port 9", { port: 9 }, null, "refused", "connect cast.example:9: Connection refused (os error 111)"],
    [
      "a host with down, before the kind",
      { host: "down.example", port: 8200 },
      null,
      "refused",
      "connect down.example:8200: Connection refused (os error 111)",
    ],
    ["Icecast on 8200", { port: 8200 }, null, "wrong_server_kind", "a Shoutcast server answers on port 8200"],
    ["TLS on 8000", { tls: true }, null, "tls_not_offered", "port 8000 answers without TLS"],
    ["no TLS on 8443", { port: 8443 }, wrongSourcePassword, "tls_required", "port 8443 expects TLS"],
    [
      "the wrong password",
      {},
      wrongSourcePassword,
      "wrong_password",
      "wrong user name or password (HTTP 401 Authentication Required)",
    ],
  ])("%s", (_name, change, password, errorCode, detail) => {
    expect(testRules({ ...icecast, ...change }, password)).toEqual({ ok: false, errorCode, detail, server: null });
  });

  it("names the server only for Icecast, and Shoutcast may use port 8200", () => {
    expect(testRules(icecast, "pw")).toEqual({ ok: true, errorCode: null, detail: null, server: "Icecast 2.4.4" });
    expect(testRules({ ...icecast, kind: "shoutcast2", port: 8200 }, null).server).toBeNull();
    expect(testRules({ ...icecast, kind: "shoutcast2", port: 8200 }, null).ok).toBe(true);
  });

  it("test_connection answers after 0.7 s with the given password, else the stored one", async () => {
    const m = start("?scenario=standalone_standby");
    const profile = m.now().profiles[0]!;
    const stored = m.invoke("test_connection", { profile, password: null });
    const given = m.invoke("test_connection", { profile, password: wrongSourcePassword });
    await pass(700);
    expect(await stored).toMatchObject({ ok: true, elapsedMs: 700 });
    expect(await given).toMatchObject({ ok: false, errorCode: "wrong_password" });
    const plain = { ...profile, tls: false };
    const failing = m.invoke("test_connection", { profile: plain });
    await pass(700);
    expect(await failing).toMatchObject({ ok: false, errorCode: "tls_required" });
  });
});

describe("profiles", () => {
  it("refuses a blank host, names and numbers a new profile, and keeps, stores or removes its password", async () => {
    const m = start("?scenario=standalone_empty");
    expect(await m.failure("save_profile", { profile: { ...defaultProfile(), host: "  " } })).toEqual({
      code: "invalid_input",
      detail: "host: a server name or IP address",
    });
    const saving = m.invoke("save_profile", {
      profile: { ...defaultProfile(), host: "cast.example", mount: "/live" },
      password: wrongSourcePassword,
    });
    await pass(300);
    const saved = (await saving) as ServerProfile;
    expect(saved.id).toMatch(/^p-[a-z0-9]{8}$/);
    expect(saved.name).toBe("cast.example/live");
    expect(m.now().profiles).toEqual([saved]);
    expect(m.now().goOnAirBlocker).toBeNull();
    const shout = m.invoke("save_profile", {
      profile: { ...defaultProfile(), kind: "shoutcast1", host: "sc.example", port: 8010 },
    });
    await pass(300);
    expect(((await shout) as ServerProfile).name).toBe("sc.example:8010");

    const test = async () => {
      const answer = m.invoke("test_connection", { profile: saved });
      await pass(700);
      return ((await answer) as { errorCode: string | null }).errorCode;
    };
    expect(await test()).toBe("wrong_password");
    const keep = m.invoke("save_profile", { profile: saved, password: null });
    await pass(300);
    await keep;
    expect(await test()).toBe("wrong_password");
    const remove = m.invoke("save_profile", { profile: saved, password: "" });
    await pass(300);
    await remove;
    expect(await test()).toBeNull();
  });

  it("refuses an Icecast user over 100 characters and a password over 1024 bytes, as the engine words it", async () => {
    const m = start("?scenario=standalone_empty");
    const profile = { ...defaultProfile(), host: "cast.example", mount: "/live" };
    const limits: [changes: Partial<ServerProfile>, password: string | null, detail: string | null][] = [
      [{ username: ` ${"ü".repeat(100)} ` }, "p".repeat(1024), null],
      [{ username: "u".repeat(101) }, null, "username: at most 100 characters"],
      [{ kind: "shoutcast1", username: "u".repeat(101) }, null, null],
      [{}, "é".repeat(512), null],
      [{}, `${"é".repeat(512)}x`, "password: at most 1024 bytes"],
    ];
    for (const [changes, password, detail] of limits) {
      for (const cmd of ["save_profile", "test_connection"]) {
        const refused = await m.failure(cmd, { profile: { ...profile, ...changes }, password });
        expect(refused, `${cmd} ${JSON.stringify(changes)}`).toEqual(
          detail === null ? null : { code: "invalid_input", detail },
        );
      }
    }
  });

  it("deletes a profile and its connection, and refuses an unknown one", async () => {
    const m = start("?scenario=standalone_standby");
    await m.invoke("delete_profile", { id: "p-mobile64" });
    expect(m.now().sinks.map((sink) => sink.profileId)).toEqual(["p-main128", "p-shout96"]);
    expect(await m.failure("delete_profile", { id: "p-mobile64" })).toEqual({
      code: "invalid_input",
      detail: "unknown profile",
    });
  });

  it("switches mode only off air, keeping login and profiles", async () => {
    const m = start("?scenario=on_air");
    expect(await m.failure("set_mode", { mode: "standalone" })).toEqual({ code: "on_air", detail: null });
    await m.invoke("local_stop");
    await m.invoke("set_mode", { mode: "standalone" });
    expect(m.now()).toMatchObject({ mode: "standalone", loggedIn: true, role: "standby", streams: [] });
    expect(m.now().sinks).toHaveLength(3);
    await m.invoke("set_mode", { mode: "korvale" });
    expect(m.now()).toMatchObject({ mode: "korvale", loggedIn: true, localStop: false });
    expect(m.now().profiles).toHaveLength(3);
  });
});

describe("other commands", () => {
  it("core_error: the engine's commands fail, the app information, labels and log still work", async () => {
    const m = start("?scenario=core_error");
    const storage = { code: "storage", detail: "permission denied: config.json" };
    expect(await m.failure("get_snapshot")).toEqual(storage);
    expect(await m.failure("usage_stats_status")).toEqual(storage);
    expect(await m.failure("set_shell_labels", { labels: {} })).toBeNull();
    expect(await m.failure("ui_log", { level: "error", message: "x" })).toBeNull();
    const info = (await m.invoke("get_app_info")) as { coreError: string };
    expect(toCommandError(info.coreError)).toEqual(storage);
  });

  it("refuses an unknown command by name", async () => {
    expect(await start("").failure("get_snapshoT")).toEqual({
      code: "other",
      detail: "mock: unknown command get_snapshoT",
    });
  });

  it("checks the leveller target", async () => {
    const m = start("?scenario=base");
    for (const targetLufs of [-24.5, -8, "x", null]) {
      expect(await m.failure("set_loudness", { enabled: true, targetLufs })).toEqual({
        code: "invalid_input",
        detail: "loudness target must be between -24 and -9 LUFS",
      });
    }
    await m.invoke("set_loudness", { enabled: true, targetLufs: -9 });
    expect(m.now().loudness).toEqual({ enabled: true, targetLufs: -9, maxGainDb: 12 });
  });

  it("titles: the manual title wins, then the file, then the programme", async () => {
    const m = start("?scenario=base");
    await m.invoke("set_nowplaying_file", { path: "/tmp/np.txt" });
    expect(m.now().title).toMatchObject({ source: "now_playing_file", nowplayingFile: "/tmp/np.txt" });
    await m.invoke("set_manual_title", { title: "Live: the debate" });
    expect(m.now().title).toMatchObject({ source: "manual", current: "Live: the debate" });
    await m.invoke("set_manual_title", { title: null });
    await m.invoke("set_nowplaying_file", { path: null });
    expect(m.now().title).toMatchObject({ source: "programme", current: "Matinal de dissabte" });
  });

  it("sends payloads as copies: a listener never shares the mock's objects", async () => {
    const m = start("?scenario=base");
    await m.invoke("set_manual_title", { title: "A" });
    await m.invoke("set_manual_title", { title: "B" });
    const [first, second] = m.snapshots;
    expect(first).not.toBe(m.program.snapshot);
    expect(first!.title.current).toBe("A");
    expect(second!.title.current).toBe("B");
  });

  it("emits the event asked for 1.2 s after start", async () => {
    const { bridge } = createMockProgram("?scenario=on_air&mockEvent=shell-error");
    const errors: unknown[] = [];
    void bridge.listen("shell-error", (payload) => errors.push(toCommandError(payload)));
    await pass(1199);
    expect(errors).toEqual([]);
    await pass(1);
    expect(errors).toEqual([{ code: "backend_unreachable", detail: "timeout" }]);
  });
});

describe("the link simulation", () => {
  it("links: the code after 0.5 s, approved 8 s later", async () => {
    const m = start("?scenario=standalone_standby");
    const answer = m.invoke("cloud_link_start");
    await pass(500);
    const linking = (await answer) as CloudStatus;
    expect(linking).toMatchObject({ state: "linking", expiresAt: "2026-12-16T10:15:00Z" });
    expect(linking.userCode).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(linking.verificationUrlComplete).toContain(linking.userCode!);
    await pass(7999);
    expect(m.program.link.state).toBe("linking");
    await pass(1);
    expect(m.links.at(-1)).toMatchObject({ state: "linked", lastOk: "2026-12-16T10:00:08Z" });
    expect(await m.failure("cloud_link_start")).toEqual({ code: "already_linked", detail: null });
  });

  it.each([
    ["expired", "link_expired"],
    ["denied", "link_denied"],
  ])("%s: back to unlinked 5 s after the code, with %s", async (cloud, code) => {
    const m = start(`?cloud=${cloud}`);
    void m.invoke("cloud_link_start");
    await pass(500 + 5000);
    expect(m.program.link).toMatchObject({ state: "unlinked", lastError: { code } });
  });

  it("refuses outside standalone mode and when the service is unavailable", async () => {
    expect(await start("?cloud=managed").failure("cloud_link_start")).toEqual({ code: "not_standalone", detail: null });
    expect(await start("?cloud=standalone_only").failure("cloud_link_start")).toEqual({
      code: "not_standalone",
      detail: null,
    });
    expect(await start("?cloud=unavailable").failure("cloud_link_start")).toEqual({
      code: "cloud_unavailable",
      detail: null,
    });
  });

  it("a cancelled code is never approved; unlinking takes 0.3 s", async () => {
    const linked = start("?cloud=linked");
    const m = start("?cloud=linking");
    await pass(1000);
    expect(await m.invoke("cloud_link_cancel")).toMatchObject({ state: "unlinked", lastError: null });
    await pass(10_000);
    expect(m.program.link.state).toBe("unlinked");
    expect(linked.program.link.lastOk).toBe("2026-12-16T09:59:40Z");
    const unlinking = linked.invoke("cloud_unlink");
    await pass(299);
    expect(linked.program.link.state).toBe("linked");
    await pass(1);
    expect(await unlinking).toMatchObject({ state: "unlinked" });
  });

  it("a starting code is approved 8 s after start", async () => {
    const m = start("?cloud=linking");
    await pass(8000);
    expect(m.program.link.state).toBe("linked");
  });
});

describe("level meters", () => {
  function frames(generator: LevelGenerator, count: number, input: Parameters<LevelGenerator["next"]>[0]) {
    return Array.from({ length: count }, () => generator.next(input));
  }
  const leveller = (enabled: boolean) => ({ enabled, targetLufs: -9, maxGainDb: 12 });

  it.each([
    ["no gain", 0, false],
    ["+20 dB gain and the leveller at -9", 20, true],
    ["-30 dB gain and the leveller at -9", -30, true],
  ])("stays in bounds with %s", (_name, gainDb, enabled) => {
    const all = frames(new LevelGenerator(), 400, { hasSignal: true, gainDb, loudness: leveller(enabled) });
    for (const f of all) {
      for (const side of [0, 1]) {
        expect(f.rmsDb[side]!).toBeLessThanOrEqual(-1.5);
        expect(f.peakDb[side]!).toBeLessThanOrEqual(-0.3);
        expect(f.peakDb[side]!).toBeGreaterThan(f.rmsDb[side]!);
      }
      expect(f.gainReductionDb!).toBeGreaterThanOrEqual(0);
      expect(f.gainReductionDb!).toBeLessThanOrEqual(8);
      expect(f.agcGainDb!).toBeGreaterThanOrEqual(-15);
      expect(f.agcGainDb!).toBeLessThanOrEqual(12);
    }
    // Nothing to read for the first 3 s of signal, then one decimal.
    expect(all.slice(0, 60).every((f) => f.loudnessLufs === null)).toBe(true);
    expect(all.slice(60).every((f) => Number.isInteger(f.loudnessLufs! * 10))).toBe(true);
  });

  it("swings around -16 dBFS with the channels out of phase, and the leveller pulls towards its target", () => {
    const plain = frames(new LevelGenerator(() => 0.5), 140, { hasSignal: true, gainDb: 0, loudness: leveller(false) });
    const mean = plain.reduce((sum, f) => sum + f.rmsDb[0]! + f.rmsDb[1]!, 0) / (2 * plain.length);
    expect(mean).toBeCloseTo(-16, 0);
    expect(plain[20]!.rmsDb[0]! + 16).toBeCloseTo(-(plain[20]!.rmsDb[1]! + 16), 5);
    const levelled = frames(new LevelGenerator(() => 0.5), 400, {
      hasSignal: true,
      gainDb: 0,
      loudness: leveller(true),
    });
    expect(levelled.at(-1)!.agcGainDb!).toBeGreaterThan(4);
    expect(levelled.at(-1)!.loudnessLufs!).toBeGreaterThan(-12);
  });

  it("as a tone, repeats one frame once its reading is there", () => {
    const all = frames(new LevelGenerator(Math.random, true), 100, {
      hasSignal: true,
      gainDb: 2,
      loudness: leveller(false),
    });
    expect(all[99]).toEqual({
      rmsDb: [-19, -19],
      peakDb: [-16, -16],
      gainReductionDb: 0,
      loudnessLufs: -19,
      agcGainDb: 0,
    });
    expect(all.slice(60).every((f) => JSON.stringify(f) === JSON.stringify(all[99]))).toBe(true);
  });

  it("is silent without a signal, and the leveller's gain halves each frame", () => {
    const generator = new LevelGenerator(() => 0.5);
    frames(generator, 300, { hasSignal: true, gainDb: 0, loudness: leveller(true) });
    const before = generator.next({ hasSignal: true, gainDb: 0, loudness: leveller(true) }).agcGainDb!;
    const [first, second] = frames(generator, 2, { hasSignal: false, gainDb: 0, loudness: leveller(true) }) as [
      Levels,
      Levels,
    ];
    expect(first).toMatchObject({ rmsDb: [-120, -120], peakDb: [-120, -120], gainReductionDb: 0, loudnessLufs: null });
    expect(first.agcGainDb!).toBeCloseTo(before / 2, 0);
    expect(second.agcGainDb!).toBeCloseTo(before / 4, 0);
  });

  it("sends a frame every 50 ms, silent while logged out", async () => {
    const { bridge } = createMockProgram("?scenario=logged_out");
    const seen: Levels[] = [];
    void bridge.listen("levels", (l) => seen.push(l as Levels));
    await pass(1000);
    expect(seen).toHaveLength(20);
    expect(seen.every((l) => l.rmsDb[0] === -120)).toBe(true);
  });
});
