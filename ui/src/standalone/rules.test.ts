import { describe, expect, it } from "vitest";
import type { ServerProfile } from "../bridge/types";
import { parseStreamAddress, profileAddress, profileListenUrl } from "./address";
import { defaultProfile, profileBitrates, profileKinds } from "./defaults";
import { normalizeProfileForm, profileFieldErrors } from "./form";

function profile(fields: Partial<ServerProfile>): ServerProfile {
  return { ...defaultProfile(), ...fields };
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}

describe("the profile rules", () => {
  it("never change the profile they are given", () => {
    // Frozen: any write into the argument throws.
    const given = deepFreeze(
      profile({ kind: "shoutcast2", host: " radio.example.com ", mount: "live", streamId: 0, listenUrl: " " }),
    );
    const copy = structuredClone(given);
    expect(() => {
      normalizeProfileForm(given);
      profileFieldErrors(given);
      profileListenUrl(given);
      profileAddress(given);
      parseStreamAddress("https://radio.example.com:8443/stream/3/", given);
      parseStreamAddress("radio.example.com:8000", given);
    }).not.toThrow();
    expect(given).toEqual(copy);
  });

  it("give a fresh new profile each time, and fixed lists", () => {
    const first = defaultProfile();
    first.mount = "/changed";
    expect(defaultProfile().mount).toBe("");
    expect(Object.isFrozen(profileBitrates) && Object.isFrozen(profileKinds)).toBe(true);
  });
});
