// Holds the page's side of the contract to the program's: build/protocol.json, written from the
// program's own command table and record writers. A command or a record key changed on one side
// fails here until the other side matches.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LevelGenerator } from "../mock/levels";
import { startingLink } from "../mock/link";
import { mockCommands } from "../mock/mock";
import { readParams } from "../mock/params";
import { MockProgram, type Args } from "../mock/program";
import { managerUser, samplePasswords } from "../mock/samples";
import { startingState } from "../mock/scenarios";
import { toCommandError } from "./errors";
import { installFakeShell, removeFakeShell } from "./testing/fakeShell";
import { recordKeys } from "./testing/recordKeys";

interface Protocol {
  commands: { name: string; runs: string; args: { key: string; kind: string }[] }[];
  records: Record<string, string[]>;
}

const file = resolve(__dirname, "../../../build/protocol.json");
const protocol: Protocol | null = existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as Protocol) : null;
const absent =
  `${file} is absent: the program's build writes it (./dev test's ui stage runs ` +
  "build/asan/testing/protocol/korvale_protocol_dump build/protocol.json first)";

if (protocol === null) {
  // A CI run without the program's side would pass without holding anything.
  if (process.env.CI) {
    it("has the program's side of the contract", () => expect.fail(absent));
  } else {
    console.warn(`protocol test skipped: ${absent}`);
    it.skip(`the program's contract: skipped, ${absent}`, () => {});
  }
}

const sorted = (keys: Iterable<string>) => [...keys].sort();

describe.runIf(protocol !== null)("the page against the program's contract", () => {
  const program = protocol ?? { commands: [], records: {} };
  const table = Object.fromEntries(program.commands.map((c) => [c.name, sorted(c.args.map((a) => a.key))]));

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-16T10:00:00Z"));
  });
  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
    vi.restoreAllMocks();
    removeFakeShell();
  });

  it("commandApi sends every command of the table with exactly its argument keys", async () => {
    vi.useRealTimers();
    const shell = await installFakeShell();
    shell.onCall = (call) => call.resolve("null");
    const sent: Record<string, string[]> = {};
    for (const member of Object.values(shell.bridge.commandApi)) {
      const call = member as (...args: unknown[]) => Promise<unknown>;
      await call(...new Array<unknown>(call.length).fill(null));
      const { cmd, args } = shell.calls.at(-1)!;
      sent[cmd] = sorted(Object.keys(args));
    }
    expect(Object.keys(sent)).toHaveLength(Object.keys(shell.bridge.commandApi).length);
    expect(sent).toEqual(table);
  });

  it("the mock answers exactly the table's commands", () => {
    expect(sorted(Object.keys(mockCommands(mockProgram(""))))).toEqual(sorted(Object.keys(table)));
  });

  it("types.ts has exactly the program's records and each of their keys", () => {
    const typed = Object.fromEntries(
      Object.entries(recordKeys).map(([name, keys]) => [name, sorted(Object.keys(keys))]),
    );
    expect(typed).toEqual(program.records);
  });

  it("a failed command's error is read with the program's keys", () => {
    const error = toCommandError(JSON.stringify({ code: "storage", detail: "disk full" }));
    expect(sorted(Object.keys(error))).toEqual(program.records.CommandError);
  });

  it("the mock's records have the program's keys", async () => {
    const snapshot = (scenario: string) => mockProgram(`?scenario=${scenario}`).snapshot;
    const onAir = snapshot("on_air");
    const answer = async (search: string, cmd: string, args: Args = {}) => {
      const pending = Promise.resolve(mockCommands(mockProgram(search))[cmd]!(args));
      await vi.advanceTimersByTimeAsync(10_000);
      return pending;
    };
    const levels = new LevelGenerator(() => 0.5, false).next({
      hasSignal: true,
      gainDb: 0,
      loudness: onAir.loudness,
    });
    const profile = onAir.profiles[0]!;
    const samples: [string, unknown][] = [
      ["Snapshot", onAir],
      ["BackendStatus", onAir.backend],
      ["InputStatus", onAir.input],
      ["TitleStatus", onAir.title],
      ["LoudnessStatus", onAir.loudness],
      ["RadioRef", onAir.radio],
      ["ChannelRef", onAir.channel],
      ["SinkStatus", onAir.sinks[0]],
      ["StreamInfo", onAir.streams[0]],
      ["TargetInfo", onAir.targets[0]],
      ["ServerProfile", profile],
      ["TransitionStatus", snapshot("transition_release").transition],
      ["Warning", snapshot("warnings").warnings[0]],
      ["CoreError", snapshot("last_error").lastError],
      ["Levels", levels],
      ["AppInfo", await answer("", "get_app_info")],
      ["CloudStatus", await answer("", "cloud_status")],
      ["UsageStatus", await answer("", "usage_stats_status")],
      ["UpdateInfo", await answer("?scenario=update_available", "check_update")],
      ["ReleaseNotice", await answer("?release=0.9.0", "get_release_notice")],
      ["InputDeviceInfo", ((await answer("", "list_input_devices")) as unknown[])[0]],
      ["ConnectionTest", await answer("", "test_connection", { profile, password: null })],
      ["LoginOutcome.loggedIn", await answer("", "login", { username: "ann", password: "pw", radio: null })],
      ["LoginOutcome.chooseRadio", await answer("", "login", { username: managerUser, password: "pw", radio: null })],
    ];
    // Their keys depend on the value: a plain code has no detail.
    const byValue = new Set(["CoreError", "CloudError"]);
    for (const [name, value] of samples) {
      expect(value, name).toBeTypeOf("object");
      expect(value, name).not.toBeNull();
      const keys = sorted(Object.keys(value as object));
      const expected = program.records[name];
      if (byValue.has(name)) expect(expected, name).toEqual(expect.arrayContaining(keys));
      else expect([name, keys]).toEqual([name, expected]);
    }
  });
});

// The mock program of that page address query, without its timers.
function mockProgram(search: string): MockProgram {
  const params = readParams(search);
  const now = Date.now();
  return new MockProgram(params, startingState(params, now), startingLink(params.cloud, now), samplePasswords());
}
