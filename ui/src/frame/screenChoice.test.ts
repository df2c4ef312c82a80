import { describe, expect, it } from "vitest";
import type { AppInfo, CommandError } from "../bridge/types";
import { snapshotOf } from "../screens/main/testing/fixtures";
import { chooseView, initialScreen, startErrorOf, type ChoiceInput } from "./screenChoice";

const failed: CommandError = { code: "other", detail: "device busy" };
const shellErr: CommandError = { code: "open_failed", detail: "no browser" };
const starting: CommandError = { code: "core_unavailable", detail: null };

function infoWith(coreError: string | null): AppInfo {
  return {
    version: "0.4.0",
    gitSha: "abc",
    os: "linux",
    dataDir: "/d",
    logDir: "/l",
    deviceName: "pc",
    backendUrl: "",
    trayAvailable: true,
    crashReports: false,
    coreError,
  };
}

describe("startErrorOf", () => {
  const snap = snapshotOf();
  it.each([
    [
      "coreError wins over a snapshot",
      infoWith('{"code":"audio","detail":"no device"}'),
      snap,
      null,
      shellErr,
      { code: "audio", detail: "no device" },
    ],
    ["a plain coreError text becomes other", infoWith("boom"), null, null, null, { code: "other", detail: "boom" }],
    ["an empty coreError counts as none", infoWith(""), snap, null, shellErr, null],
    ["a snapshot hides shell and first-answer errors", null, snap, failed, shellErr, null],
    ["before a snapshot the shell error comes first", null, null, failed, shellErr, shellErr],
    ["then the failed first answer", null, null, failed, null, failed],
    ["an engine still starting is waited for", null, null, starting, null, null],
  ])("%s", (_name, info, snapshot, error, shellError, expected) => {
    expect(startErrorOf(info, { snapshot, error }, shellError)).toEqual(expected);
  });
});

describe("chooseView", () => {
  const base: ChoiceInput = {
    screen: "main",
    snapshot: snapshotOf(),
    startError: null,
    usage: { available: true, consent: true },
    stopRequested: false,
    shellError: null,
  };
  const pending = { available: true, consent: null };
  it.each<[string, Partial<ChoiceInput>, string]>([
    ["settings before the first snapshot", { screen: "settings", snapshot: null }, "settings"],
    ["settings with an engine start error", { screen: "settings", startError: failed }, "settings"],
    ["servers with a snapshot", { screen: "servers" }, "servers"],
    ["servers waits for the first snapshot", { screen: "servers", snapshot: null }, "loading"],
    [
      "servers before a snapshot shows a start error",
      { screen: "servers", snapshot: null, startError: failed },
      "engineFailure",
    ],
    ["a start error beats the main screen", { startError: failed }, "engineFailure"],
    ["no snapshot yet", { snapshot: null }, "loading"],
    ["consent pending", { usage: pending }, "consent"],
    ["consent not while on air", { usage: pending, snapshot: snapshotOf({ role: "on_air" }) }, "main"],
    ["consent not with a stop request", { usage: pending, stopRequested: true }, "main"],
    ["consent not with a shell error", { usage: pending, shellError: shellErr }, "main"],
    ["consent not when unavailable", { usage: { available: false, consent: null } }, "main"],
    ["consent not without an answer", { usage: null }, "main"],
    ["no mode and logged out", { snapshot: snapshotOf({ mode: null, loggedIn: false }) }, "modeChoice"],
    ["no mode but logged in", { snapshot: snapshotOf({ mode: null, loggedIn: true }) }, "main"],
    ["cloud mode logged out", { snapshot: snapshotOf({ loggedIn: false }) }, "login"],
    ["standalone needs no login", { snapshot: snapshotOf({ mode: "standalone", loggedIn: false }) }, "main"],
  ])("%s", (_name, changes, expected) => {
    expect(chooseView({ ...base, ...changes })).toBe(expected);
  });
});

describe("initialScreen", () => {
  it.each([
    ["?screen=settings", "settings"],
    ["?screen=servers", "servers"],
    ["?screen=Settings", "main"],
    ["?screen=login", "main"],
    ["", "main"],
  ])("%s gives %s", (search, expected) => {
    expect(initialScreen(search)).toBe(expected);
  });
});
