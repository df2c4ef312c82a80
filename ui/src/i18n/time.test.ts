import { beforeAll, describe, expect, it } from "vitest";
import { formatClock, formatRelative } from "./time";

// A fixed zone, so that "today" and the hours do not depend on the machine.
beforeAll(() => {
  process.env.TZ = "Europe/Madrid";
});

const NOW = Date.parse("2026-03-07T12:00:00Z"); // 13:00 in Madrid

function ago(seconds: number): string {
  return new Date(NOW - seconds * 1000).toISOString();
}

describe("formatRelative", () => {
  it.each([
    [ago(59), "59 sec ago"],
    // -1.5 min rounds towards the larger number: -1.
    [ago(90), "1 min ago"],
    [ago(150), "2 min ago"],
    [ago(0.4), "now"],
    [ago(3 * 3600), "3 hr ago"],
    // Hours round to the nearest, a half towards the larger number.
    [ago(2 * 3600 + 40 * 60), "3 hr ago"],
    [ago(2 * 3600 + 20 * 60), "2 hr ago"],
    [ago(1.5 * 3600), "1 hr ago"],
    [new Date(NOW + 1.5 * 3600_000).toISOString(), "in 2 hr"],
    [ago(3599.6), "1 hr ago"],
    [ago(23.6 * 3600), "24 hr ago"],
    [ago(86400), "yesterday"],
    [ago(3 * 86400 + 3600), "3 days ago"],
    [new Date(NOW + 120_000).toISOString(), "in 2 min"],
    ["2026-03-07T12:59:00+01:00", "1 min ago"],
  ])("%s", (time, text) => {
    expect(formatRelative(time, "en-GB", NOW)).toBe(text);
  });

  it("writes the words of the page's locale", () => {
    expect(formatRelative(ago(90), "es-ES", NOW)).toBe("hace 1 min");
    expect(formatRelative(ago(86400), "ca-ES", NOW)).toBe("ahir");
  });

  it.each([[""], [null], ["yesterday"], ["March 7, 2026"], ["2026-03-07"], ["2026-13-45T99:00:00Z"]])(
    "gives nothing for the unreadable time %j",
    (time) => {
      expect(formatRelative(time, "en-GB", NOW)).toBe("");
      expect(formatClock(time, "en-GB", NOW)).toBe("");
    },
  );
});

describe("formatClock", () => {
  it("runs in the fixed zone", () => {
    expect(new Date(NOW).getTimezoneOffset()).toBe(-60);
  });

  it.each([
    ["2026-03-07T08:05:00Z", "en-GB", "09:05"],
    ["2026-03-07T22:30:00Z", "en-GB", "23:30"],
    // Still the 7th in UTC but already the 8th here: not today.
    ["2026-03-07T23:30:00Z", "en-GB", "8 Mar, 00:30"],
    ["2026-03-06T15:00:00Z", "en-GB", "6 Mar, 16:00"],
    ["2026-03-06T15:00:00Z", "es-ES", "6 mar, 16:00"],
    ["2026-03-06T15:00:00Z", "ca-ES", "6 de març, 16:00"],
  ])("%s in %s", (time, locale, text) => {
    expect(formatClock(time, locale, NOW)).toBe(text);
  });
});
