import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { screenshot } from "./browser";
import { productionBundle, testBundle, useHarness } from "./harness";

const harness = useHarness(productionBundle);

const scripts = (bundle: string) => readdirSync(join(bundle, "assets")).filter((name) => name.endsWith(".js"));

describe("the production bundle", () => {
  it("holds no mock: neither its chunk nor its code", () => {
    expect(scripts(testBundle).some((name) => name.startsWith("mock-"))).toBe(true);
    const names = scripts(productionBundle);
    expect(names.filter((name) => !/^(index|core|event)-[\w-]+\.js$/.test(name))).toEqual([]);
    for (const name of names) {
      expect(readFileSync(join(productionBundle, "assets", name), "utf8")).not.toContain("mock: unknown command");
    }
  });

  it("outside the program refuses every command instead of simulating one", async () => {
    const { page } = await harness.open("/?scenario=on_air");
    await expect.poll(() => page.getByTestId("error-code").textContent()).toBe("other");
    expect(await page.getByTestId("error-detail").textContent()).toBe("this page runs only inside Korvale Dudezodazoz");
    expect(await page.getByTestId("bridge").textContent()).toBe("outside");
    expect(await page.getByTestId("role").textContent()).toBe("");
    await screenshot(page, "root-production-outside");
  });
});
