import { describe, expect, it } from "vitest";
import { PRIVACY_SITE, privacyUrl } from "./config";

describe("privacyUrl", () => {
  it.each([
    ["en", "/en/legal/"],
    ["es", "/es/legal/"],
    ["ca", "/ca/legal/"],
    ["fr", "/en/legal/"],
  ])("%s → %s on the one site", (lang, path) => {
    expect(privacyUrl(lang)).toBe(PRIVACY_SITE + path);
  });
});
