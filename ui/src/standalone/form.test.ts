import { describe, expect, it } from "vitest";
import type { CommandError, ServerProfile } from "../bridge/types";
import { defaultProfile } from "./defaults";
import { normalizeProfileForm, profileFieldErrors, refusedFields, type ProfileFieldErrors } from "./form";

function profile(fields: Partial<ServerProfile>): ServerProfile {
  return { ...defaultProfile(), ...fields };
}

describe("normalizeProfileForm", () => {
  it.each<[string, Partial<ServerProfile>, Partial<ServerProfile>]>([
    [
      "trims host and name, not the station texts",
      { host: " radio.example.com ", name: " Main ", stationName: " Radio ", genre: " jazz " },
      { host: "radio.example.com", name: "Main", stationName: " Radio ", genre: " jazz " },
    ],
    ["gives an Icecast mount its slash", { mount: " live " }, { mount: "/live" }],
    ["keeps an Icecast mount that has one", { mount: " /live " }, { mount: "/live" }],
    ["leaves an empty mount empty", { mount: "  " }, { mount: "" }],
    ["gives no slash to another kind's mount", { kind: "shoutcast1", mount: " live " }, { mount: "live" }],
    ["puts source in a blank user box", { username: "  " }, { username: "source" }],
    ["trims the user", { username: " dj " }, { username: "dj" }],
    ["gives Shoutcast v2 stream 1 for none", { kind: "shoutcast2", streamId: null }, { streamId: 1 }],
    ["gives Shoutcast v2 stream 1 for 0", { kind: "shoutcast2", streamId: 0 }, { streamId: 1 }],
    ["keeps a Shoutcast v2 stream id", { kind: "shoutcast2", streamId: 5 }, { streamId: 5 }],
    ["leaves the stream id of other kinds", { kind: "icecast", streamId: 0 }, { streamId: 0 }],
    ["makes a blank listener address none", { listenUrl: "   " }, { listenUrl: null }],
    ["trims a listener address", { listenUrl: " http://l.example/x " }, { listenUrl: "http://l.example/x" }],
  ])("%s", (_, fields, changes) => {
    const given = profile(fields);
    expect(normalizeProfileForm(given)).toEqual({ ...given, ...changes });
  });
});

describe("profileFieldErrors", () => {
  const valid = profile({ host: "radio.example.com", mount: "/live" });
  const ice = (fields: Partial<ServerProfile>) => ({ ...valid, ...fields });
  const sc1 = (fields: Partial<ServerProfile>) => ({ ...valid, kind: "shoutcast1" as const, ...fields });
  const sc2 = (fields: Partial<ServerProfile>) => ({ ...valid, kind: "shoutcast2" as const, ...fields });
  const required = "standalone.editor.required";
  const badHost = "standalone.editor.badHost";
  const badPort = "standalone.editor.badPort";
  const badListenUrl = "standalone.editor.badListenUrl";

  it.each<[string, ServerProfile, ProfileFieldErrors]>([
    ["a complete profile", valid, {}],
    ["no host", ice({ host: "" }), { host: required }],
    ["a host with its port", ice({ host: "radio.example.com:8000" }), { host: badHost }],
    ["a host with a blank", ice({ host: "radio example.com" }), { host: badHost }],
    ["a host with a path", ice({ host: "radio.example.com/live" }), { host: badHost }],
    ["a host with a user", ice({ host: "dj@radio.example.com" }), { host: badHost }],
    ["a host with ?, # or \\", ice({ host: "a?b#c\\d" }), { host: badHost }],
    ["an IPv6 host", ice({ host: "2001:db8::1" }), {}],
    ["an IPv6 host in brackets", ice({ host: "[::1]" }), {}],
    ["port 0", ice({ port: 0 }), { port: badPort }],
    ["port 65535 for Icecast", ice({ port: 65535 }), {}],
    ["port 65535 for Shoutcast v1", sc1({ port: 65535 }), { port: badPort }],
    ["port 65535 for Shoutcast v2", sc2({ port: 65535 }), { port: badPort }],
    ["port 65534 for Shoutcast", sc1({ port: 65534 }), {}],
    ["port 99999", ice({ port: 99999 }), { port: badPort }],
    ["a port that is no whole number", ice({ port: 80.5 }), { port: badPort }],
    ["an Icecast mount of one slash", ice({ mount: "/" }), { mount: required }],
    ["an Icecast mount of two slashes", ice({ mount: "//" }), {}],
    ["no mount for Shoutcast", sc1({ mount: "" }), {}],
    [
      "a listener address with a user",
      ice({ listenUrl: "http://dj@radio.example.com/live" }),
      { listenUrl: badListenUrl },
    ],
    [
      "a listener address with a blank",
      ice({ listenUrl: "https://radio.example.com/a b" }),
      { listenUrl: badListenUrl },
    ],
    [
      "a listener address of another scheme",
      ice({ listenUrl: "ftp://radio.example.com/" }),
      { listenUrl: badListenUrl },
    ],
    ["a listener address without a server", ice({ listenUrl: "http:///live" }), { listenUrl: badListenUrl }],
    ["a listener address in capitals", ice({ listenUrl: "HTTPS://radio.example.com:8443/live" }), {}],
    ["a blank listener address", ice({ listenUrl: "   " }), {}],
    [
      "everything missing at once",
      ice({ host: " ", port: 0, mount: "" }),
      { host: required, port: badPort, mount: required },
    ],
  ])("%s", (_, given, errors) => {
    expect(profileFieldErrors(given)).toEqual(errors);
  });

  it("passes the tidied form of what a user typed", () => {
    const typed = profile({ host: " radio.example.com ", mount: "live", username: "", listenUrl: " " });
    expect(profileFieldErrors(typed)).toEqual({ host: badHost });
    expect(profileFieldErrors(normalizeProfileForm(typed))).toEqual({});
  });
});

describe("refusedFields", () => {
  it.each<[CommandError, ProfileFieldErrors]>([
    [
      { code: "invalid_input", detail: "username: at most 100 characters" },
      { username: "standalone.editor.tooLongUsername" },
    ],
    [
      { code: "invalid_input", detail: "password: at most 1024 bytes" },
      { password: "standalone.editor.tooLongPassword" },
    ],
    // Only the engine's exact words: the callout alone tells of the rest.
    [{ code: "invalid_input", detail: "username: no ':' or line breaks" }, {}],
    [{ code: "invalid_input", detail: "Password: at most 1024 bytes" }, {}],
    [{ code: "invalid_input", detail: "constructor" }, {}],
    [{ code: "invalid_input", detail: null }, {}],
    [{ code: "storage", detail: "password: at most 1024 bytes" }, {}],
  ])("%j names %j", (error, fields) => {
    expect(refusedFields(error)).toEqual(fields);
  });
});
