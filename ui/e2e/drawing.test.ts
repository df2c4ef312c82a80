// What the main screen keeps drawing while only the meters change: nothing for levels that stay
// the same, no style-sheet animation, and a timer-stepped on-air ring that holds while hidden.
import { describe, expect, it } from "vitest";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

// Counts the page's animation-frame requests and its changes to the document, but for the steps
// of the on-air dot's ring.
const counter = `
  window.__drawing = { frames: 0, changes: 0 };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => { window.__drawing.frames += 1; return request(callback); };
  const ring = (record) => record.attributeName === "data-pulse" && record.target.classList.contains("onair-dot");
  new MutationObserver((records) => { window.__drawing.changes += records.filter((record) => !ring(record)).length; })
    .observe(document, { attributes: true, characterData: true, childList: true, subtree: true });`;

interface Drawing {
  frames: number;
  changes: number;
}

// Makes the document read as hidden or shown, as the window going off or on the screen does.
const setHidden = (hidden: boolean) => `
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => ${hidden ? '"hidden"' : '"visible"'} });
  document.dispatchEvent(new Event("visibilitychange"));`;

describe("the main screen's drawing", () => {
  it.each([
    ["in standby", "standalone_standby"],
    ["on air", "standalone_on_air"],
  ])("asks for no frame and changes nothing but the ring while a steady tone plays %s", async (_name, scenario) => {
    const { page } = await harness.open(`/?scenario=${scenario}&levels=tone`, counter);
    // The reading shows after 3 s of signal; from then on every record is the same.
    await expect.poll(() => page.locator(".readings").textContent(), { timeout: 20_000 }).toContain("LUFS");
    const read = () => page.evaluate(() => ({ ...(window as unknown as { __drawing: Drawing }).__drawing }));
    // A quiet second, looked for until the deadline: a loaded machine may delay a record so long
    // that the meters fall and rise once more.
    await expect
      .poll(
        async () => {
          const before = await read();
          await page.waitForTimeout(1000);
          const after = await read();
          return { frames: after.frames - before.frames, changes: after.changes - before.changes };
        },
        { timeout: 30_000, interval: 50 },
      )
      .toEqual({ frames: 0, changes: 0 });
  });

  it("on air runs no style-sheet animation; the dot's ring steps on a timer and holds while hidden", async () => {
    const { page } = await harness.open("/?scenario=standalone_on_air");
    await page.waitForSelector(".onair-dot");
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    const look = () => page.locator(".onair-dot").getAttribute("data-pulse");
    const first = await look();
    await expect.poll(look, { timeout: 10_000, interval: 50 }).not.toBe(first);
    expect(await page.evaluate(() => document.getAnimations().length)).toBe(0);
    await page.evaluate(setHidden(true));
    const held = await look();
    await page.waitForTimeout(1000);
    expect(await look()).toBe(held);
    await page.evaluate(setHidden(false));
    await expect.poll(look, { timeout: 10_000, interval: 50 }).not.toBe(held);
  });
});
