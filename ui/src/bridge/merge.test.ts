import { describe, expect, it } from "vitest";
import { keepEqualParts } from "./merge";

function sample() {
  return {
    role: "on_air",
    backend: { url: "https://svc.example", reachable: true, lastError: null },
    title: { current: "Morning show", source: "programme" },
    sinks: [
      { streamId: 1, state: "connected", target: "a" },
      { streamId: 2, state: "connected", target: "b" },
    ],
    channels: [] as string[],
  };
}

describe("keepEqualParts", () => {
  it("keeps the old object whole when nothing changed", () => {
    const old = sample();
    expect(keepEqualParts(old, sample())).toBe(old);
  });

  it("rebuilds only the path to a changed sink", () => {
    const old = sample();
    const next = sample();
    next.sinks[1]!.state = "connecting";
    const merged = keepEqualParts(old, next);
    expect(merged).toEqual(next);
    expect(merged).not.toBe(old);
    expect(merged.sinks).not.toBe(old.sinks);
    expect(merged.sinks[0]).toBe(old.sinks[0]);
    expect(merged.sinks[1]).not.toBe(old.sinks[1]);
    expect(merged.title).toBe(old.title);
    expect(merged.backend).toBe(old.backend);
    expect(merged.channels).toBe(old.channels);
  });

  it.each([
    ["a removed sink", (s: ReturnType<typeof sample>) => void s.sinks.pop()],
    ["a removed key", (s: ReturnType<typeof sample>) => void delete (s.title as { source?: string }).source],
    ["an object turned null", (s: ReturnType<typeof sample>) => void ((s as { backend: unknown }).backend = null)],
    ["a list turned object", (s: ReturnType<typeof sample>) => void ((s as { channels: unknown }).channels = {})],
  ])("sees %s as a change", (_name, change) => {
    const old = sample();
    const next = sample();
    change(next);
    const merged = keepEqualParts(old, next);
    expect(merged).not.toBe(old);
    expect(merged).toEqual(next);
    expect(Array.isArray(merged.channels)).toBe(Array.isArray(next.channels));
  });

  it("takes the new value when there is nothing old to keep", () => {
    const next = sample();
    expect(keepEqualParts(null, next)).toBe(next);
    expect(keepEqualParts(undefined, 3)).toBe(3);
  });
});
