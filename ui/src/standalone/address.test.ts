import { describe, expect, it } from "vitest";
import type { ServerProfile } from "../bridge/types";
import { parseStreamAddress, profileAddress, profileListenUrl } from "./address";
import { defaultProfile } from "./defaults";

function profile(fields: Partial<ServerProfile>): ServerProfile {
  return { ...defaultProfile(), ...fields };
}

const ice = (fields: Partial<ServerProfile>) => profile({ kind: "icecast", ...fields });
const sc1 = (fields: Partial<ServerProfile>) => profile({ kind: "shoutcast1", ...fields });
const sc2 = (fields: Partial<ServerProfile>) => profile({ kind: "shoutcast2", ...fields });
const host = "radio.example.com";

describe("profileListenUrl", () => {
  it.each<[string, ServerProfile, string | null]>([
    ["a new profile has none", defaultProfile(), null],
    ["Icecast: the mount", ice({ host, mount: "/live" }), "http://radio.example.com:8000/live"],
    ["Icecast without a mount ends with the port", ice({ host }), "http://radio.example.com:8000"],
    ["TLS gives https", ice({ host, tls: true, mount: "/a" }), "https://radio.example.com:8000/a"],
    ["Shoutcast v1", sc1({ host, mount: "/ignored" }), "http://radio.example.com:8000/;"],
    ["Shoutcast v2 without a stream id", sc2({ host: "::1", port: 8443, tls: true }), "https://[::1]:8443/stream/1/"],
    ["Shoutcast v2 with stream id 0", sc2({ host, streamId: 0 }), "http://radio.example.com:8000/stream/1/"],
    ["Shoutcast v2 with stream id 7", sc2({ host, streamId: 7 }), "http://radio.example.com:8000/stream/7/"],
    ["an IPv6 host already in brackets", ice({ host: "[2001:db8::1]", mount: "/a" }), "http://[2001:db8::1]:8000/a"],
    ["the host as typed once it is not blank", sc1({ host: " h " }), "http:// h :8000/;"],
    ["a blank host gives none", ice({ host: "   ", mount: "/a" }), null],
    ["port 0 gives none", ice({ host, port: 0 }), null],
    ["a typed address wins, trimmed", ice({ port: 0, listenUrl: "  https://l.example/x \t" }), "https://l.example/x"],
    [
      "a blank typed address counts as none",
      ice({ host, mount: "/m", listenUrl: "   " }),
      "http://radio.example.com:8000/m",
    ],
  ])("%s", (_, given, url) => {
    expect(profileListenUrl(given)).toBe(url);
  });
});

describe("profileAddress", () => {
  it.each<[ServerProfile, string]>([
    [ice({ host, mount: "/live", tls: true }), "radio.example.com:8000/live"],
    [sc2({ host, streamId: 3 }), "radio.example.com:8000 #3"],
    [sc2({ host, streamId: null }), "radio.example.com:8000 #1"],
    // Unlike the listener address, the label shows the stored number.
    [sc2({ host, streamId: 0 }), "radio.example.com:8000 #0"],
    [sc1({ host, port: 8010, mount: "/ignored" }), "radio.example.com:8010"],
  ])("%j", (given, label) => {
    expect(profileAddress(given)).toBe(label);
  });
});

describe("parseStreamAddress", () => {
  // A saved Icecast profile on another server, so every field the paste changes shows.
  const base = ice({ id: "p1", name: "Main", host: "old.example", port: 9000, tls: true, mount: "/old" });

  it.each<[string, Partial<ServerProfile> | null]>([
    ["https://radio.example.com/live", { host, port: 443, tls: true, mount: "/live" }],
    ["icecast://radio.example.com:8000/", { host, port: 8000, tls: false }],
    ["http://radio.example.com:8000/stream/2/", { host, port: 8000, tls: false, kind: "shoutcast2", streamId: 2 }],
    ["radio.example.com:8000", { host, port: 8000 }],
    ["  radio.example.com:8000 ", { host, port: 8000 }],
    ["radio.example.com:8000/live", null],
    ["HTTPS://Radio.Example.com:8443/live", { host, port: 8443, tls: true, mount: "/live" }],
    ["http://radio.example.com/;", { host, port: 80, tls: false }],
    ["http://radio.example.com:8000/", { host, port: 8000, tls: false }],
    ["SHOUTCAST://radio.example.com:8000", { host, port: 8000, tls: false }],
    ["http://radio.example.com/stream/7", { host, port: 80, tls: false, kind: "shoutcast2", streamId: 7 }],
    ["http://radio.example.com/stream/7/extra", { host, port: 80, tls: false, mount: "/stream/7/extra" }],
    ["http://radio.example.com/live%20show", { host, port: 80, tls: false, mount: "/live show" }],
    ["http://radio.example.com/live%zz", null],
    ["http://radio.example.com/live%ff", null],
    ["https://dj:secret@radio.example.com:8443/live?x=1#top", { host, port: 8443, tls: true, mount: "/live" }],
    ["http://[2001:db8::1]:8000/live", { host: "2001:db8::1", port: 8000, tls: false, mount: "/live" }],
    ["http://radio example.com/live", null],
    ["http://", null],
    ["radio.example.com:123456", null],
    ["[::1]:8000", null],
    ["radio.example.com", null],
    ["", null],
  ])("%j", (text, changes) => {
    expect(parseStreamAddress(text, base)).toEqual(changes === null ? null : { ...base, ...changes });
  });

  it("keeps the kind of a Shoutcast v1 profile for an address with a mount", () => {
    expect(parseStreamAddress("https://radio.example.com/live", sc1({}))).toMatchObject({
      kind: "shoutcast1",
      mount: "/live",
      port: 443,
    });
  });
});
