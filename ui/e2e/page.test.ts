import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

describe("the test bundle in chromium under the program's policy", () => {
  it("loads without a console error and draws the mock's scenario", async () => {
    const { page } = await harness.open("/?scenario=on_air");
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("on_air");
    expect(await page.getByTestId("bridge").textContent()).toBe("mock");
    await screenshot(page, "root-mock-on-air");
  });

  it("starts logged out on standby by default, from any path the program would serve", async () => {
    const { page } = await harness.open("/settings");
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("standby");
  });

  it("carries the policy on the page and makes no request beyond its own files", async () => {
    const { page } = await harness.open("/?scenario=standalone_on_air");
    const seen: string[] = [];
    page.on("request", (request) => seen.push(request.url()));
    await page.reload();
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("on_air");
    // Long enough for the mock's timers and its 20 Hz levels to run.
    await page.waitForTimeout(1500);
    const origin = harness.server().origin;
    expect(seen.filter((url) => !url.startsWith(origin + "/"))).toEqual([]);
    const response = await page.request.get(origin + "/");
    expect(response.headers()["content-security-policy"]).toBe(harness.server().policy);
    expect(harness.server().policy).toMatch(/^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/=]+'){5};/);
    expect(harness.server().policy).toContain("; connect-src 'self'");
  });

  it("notices a policy violation, so that a page that breaks the policy fails its test", async () => {
    const watched = await harness.open("/");
    await expect.poll(() => watched.page.getByTestId("bridge").textContent()).toBe("mock");
    await watched.page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.ranInline = true";
      document.body.append(script);
    });
    await expect.poll(() => watched.problems.some((problem) => problem.startsWith("policy: script-src"))).toBe(true);
    expect(await watched.page.evaluate(() => "ranInline" in window)).toBe(false);
    watched.problems.length = 0;
  });
});
