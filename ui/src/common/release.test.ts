import { afterEach, describe, expect, it } from "vitest";
import { putOffRelease, RELEASE_LATER_KEY, releasePutOff, releaseUrlFor } from "./release";

const T = 1_800_000_000_000;

describe("releasePutOff", () => {
  afterEach(() => localStorage.clear());
  it.each<[string, string | null, string, number, boolean]>([
    ["nothing stored", null, "2.0", T, false],
    ["the same version just put off", `2.0|${T}`, "2.0", T + 1, true],
    ["until just before 3 days", `2.0|${T}`, "2.0", T + 259_199_999, true],
    ["not from 3 days on", `2.0|${T}`, "2.0", T + 259_200_000, false],
    ["another version", `2.0|${T}`, "2.1", T + 1, false],
    ["no time", "2.0|", "2.0", T, false],
    ["an unreadable time", "2.0|soon", "2.0", T, false],
    ["no bar", "2.0", "2.0", T, false],
  ])("%s", (_name, stored, version, now, expected) => {
    if (stored !== null) localStorage.setItem(RELEASE_LATER_KEY, stored);
    expect(releasePutOff(version, now)).toBe(expected);
  });

  it("stores the version and the time", () => {
    putOffRelease("2.0", T);
    expect(localStorage.getItem(RELEASE_LATER_KEY)).toBe(`2.0|${T}`);
    expect(releasePutOff("2.0", T + 1000)).toBe(true);
  });
});

describe("releaseUrlFor", () => {
  const notice = (url: Record<string, string>) => ({ version: "2.0", currentVersion: "1.0", url });
  it.each<[string, Record<string, string>, string, string | null]>([
    ["the page language", { ca: "https://k/ca", en: "https://k/en" }, "ca", "https://k/ca"],
    ["else English", { es: "https://k/es", en: "https://k/en" }, "ca", "https://k/en"],
    ["else the first", { es: "https://k/es", de: "https://k/de" }, "ca", "https://k/es"],
    ["none when empty", {}, "en", null],
  ])("%s", (_name, url, lang, expected) => {
    expect(releaseUrlFor(notice(url), lang)).toBe(expected);
  });
});
