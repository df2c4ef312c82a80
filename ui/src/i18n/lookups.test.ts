import { describe, expect, it } from "vitest";
import type { CommandError } from "../bridge/types";
import { blockerText, diagnosisText, errorText, sinkErrorText, textKey, warningText } from "./lookups";
import { translator } from "./translate";

const en = translator("en");
const ca = translator("ca");

describe("errorText", () => {
  it.each<[CommandError, string]>([
    [{ code: "audio", detail: null }, "Audio error: "],
    [{ code: "audio", detail: "device gone" }, "Audio error: device gone"],
    [{ code: "on_air", detail: null }, "Stop broadcasting, or wait for the handover to finish, first."],
    [{ code: "brand_new", detail: "the engine's words" }, "Something went wrong: the engine's words"],
    [{ code: "brand_new", detail: null }, "Something went wrong: brand_new"],
    [{ code: "brand_new", detail: "" }, "Something went wrong: brand_new"],
    [{ code: "no_profiles", detail: null }, "No server is set up to stream to. Add one in Servers."],
    [{ code: "usage_stats_failed", detail: "disk full" }, "Could not save the usage statistics setting: disk full"],
    [{ code: "open_failed", detail: "no browser" }, "Could not open the browser: no browser"],
    [{ code: "channel_not_found", detail: null }, "That channel no longer exists on this radio. Choose another one."],
    // A code that names a whole namespace or an inherited member is still unknown.
    [{ code: "", detail: null }, "Something went wrong: "],
    [{ code: "toString", detail: null }, "Something went wrong: toString"],
  ])("%j", (error, text) => {
    expect(errorText(en, error)).toBe(text);
  });

  it("draws the text in the current language", () => {
    expect(errorText(ca, { code: "brand_new", detail: "x" })).toBe("Alguna cosa ha fallat: x");
  });
});

describe("the other code lookups", () => {
  it("textKey names only keys of the English table", () => {
    expect(textKey("sinkStates", "idle")).toBe("sinkStates.idle");
    expect(textKey("sinkStates", "sleeping")).toBeUndefined();
    expect(textKey("standalone", "diag")).toBeUndefined();
  });

  it.each([
    ["no_streams", "This radio has no stream set up for the Dudezodazoz yet. Contact Korvale support."],
    ["no_profiles", "Add a server to stream to first."],
    ["future_blocker", "future_blocker"],
  ])("blockerText(%j)", (code, text) => {
    expect(blockerText(en, code)).toBe(text);
  });

  it.each([
    [
      "tls_not_offered",
      {
        title: "This port has no encryption",
        check: "The port answers without TLS. Turn off the encrypted connection, or use the server's TLS port.",
      },
    ],
    // "stopped" has a connection error text but no diagnosis pair.
    ["stopped", null],
    ["unknown_failure", null],
    ["", null],
    [null, null],
  ])("diagnosisText(%j)", (code, diagnosis) => {
    expect(diagnosisText(en, code)).toEqual(diagnosis);
  });

  it.each([
    [
      { code: "secrets_file", detail: "fallback file in use" },
      "The system keychain is not available: the session data is kept in a file only your user can read.",
    ],
    [{ code: "disk_low", detail: "the data disk is almost full" }, "the data disk is almost full"],
  ])("warningText(%j)", (warning, text) => {
    expect(warningText(en, warning)).toBe(text);
  });

  it.each([
    [{ errorCode: "timeout", error: "timed out after 10 s" }, "The server did not answer in time."],
    // Diagnosis codes of standalone mode have no connection text of their own: the title serves.
    [{ errorCode: "dns", error: "no such host" }, "Server not found"],
    [{ errorCode: "brand_new", error: "the sender's words" }, "the sender's words"],
    [{ errorCode: null, error: "the sender's words" }, "the sender's words"],
    [{ errorCode: "brand_new", error: null }, null],
  ])("sinkErrorText(%j)", (sink, text) => {
    expect(sinkErrorText(en, sink)).toBe(text);
  });
});
