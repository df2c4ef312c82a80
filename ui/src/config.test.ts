import { describe, expect, it } from "vitest";
import { websiteHost } from "../tools/buildSettings";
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

describe("the website", () => {
  it("is the program's build setting, a site that can resolve", () => {
    expect(PRIVACY_SITE).toBe(`https://${websiteHost()}`);
    expect(websiteHost({})).not.toMatch(/(^|\.)(invalid|example|test|localhost)$/);
  });

  it.each([
    ["www.korvale.org", "www.korvale.org"],
    ["", websiteHost({})],
  ])("takes the build's value %j", (given, host) => {
    expect(websiteHost({ KORVALE_WEBSITE_HOST: given })).toBe(host);
  });

  it.each(["Korvale.com", "https://korvale.com", "korvale.com/", "-korvale.com", "korvale com"])(
    "refuses the build's value %j",
    (given) => {
      expect(() => websiteHost({ KORVALE_WEBSITE_HOST: given })).toThrow(/is not a host name/);
    },
  );
});
