import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";

let shell: FakeShell;
let seen: unknown[];
let logged: unknown[][];
beforeEach(async () => {
  shell = await installFakeShell();
  seen = [];
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void logged.push(args));
  await shell.bridge.subscribe("snapshot", (p) => seen.push(["snapshot", p]));
  await shell.bridge.subscribe("levels", (p) => {
    if ((p as { fail?: boolean }).fail) throw new Error("meter broke");
    seen.push(["levels", p]);
  });
  await shell.bridge.subscribe("request-stop", (p) => seen.push(["request-stop", p]));
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

describe("window.__korvaleEvents", () => {
  // The batch text as the program sends it, what the listeners get, and how many reports.
  it.each([
    [
      "a batch, in order",
      JSON.stringify(["snapshot", '{"role":"standby"}', "levels", '{"n":1}', "request-stop", "null"]),
      [
        ["snapshot", { role: "standby" }],
        ["levels", { n: 1 }],
        ["request-stop", null],
      ],
      0,
    ],
    ["an empty batch", "[]", [], 0],
    [
      "a batch of odd length: its complete pairs",
      JSON.stringify(["levels", '{"n":1}', "snapshot"]),
      [["levels", { n: 1 }]],
      1,
    ],
    ["a name that is not a text", JSON.stringify([7, "{}", "levels", '{"n":2}']), [["levels", { n: 2 }]], 1],
    ["text that is not JSON", '["snapshot", "{}"', [], 1],
    ["JSON that is not an array", '{"snapshot":"{}"}', [], 1],
  ])("delivers %s", (_what, batch, delivered, reports) => {
    expect(() => window.__korvaleEvents!(batch)).not.toThrow();
    expect(seen).toEqual(delivered);
    expect(logged).toHaveLength(reports);
  });

  it("still delivers the later events when a listener throws, and reports the failure after", () => {
    vi.useFakeTimers();
    try {
      window.__korvaleEvents!(JSON.stringify(["levels", '{"fail":true}', "snapshot", '{"role":"on_air"}']));
      expect(seen).toEqual([["snapshot", { role: "on_air" }]]);
      expect(() => vi.runAllTimers()).toThrow("meter broke");
    } finally {
      vi.useRealTimers();
    }
  });
});
