// What the main screen keeps drawing while only the meters change: nothing for levels that stay
// the same, animations the browser can move without painting, and none while hidden.
import { describe, expect, it } from "vitest";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

// Counts the page's animation-frame requests and its changes to the document.
const counter = `
  window.__drawing = { frames: 0, changes: 0 };
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => { window.__drawing.frames += 1; return request(callback); };
  new MutationObserver((records) => { window.__drawing.changes += records.length; })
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
  it("asks for no frame and changes nothing while a steady tone plays in standby", async () => {
    const { page } = await harness.open("/?scenario=standalone_standby&levels=tone", counter);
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

  it("on air animates only transform and opacity, and pauses every animation while hidden", async () => {
    const { page } = await harness.open("/?scenario=standalone_on_air");
    await page.waitForSelector(".onair-dot");
    const animations = () =>
      page.evaluate(() =>
        document.getAnimations().map((animation) => ({
          state: animation.playState,
          properties: [
            ...new Set(
              (animation.effect as KeyframeEffect)
                .getKeyframes()
                .flatMap((frame) => Object.keys(frame))
                .filter((key) => !["offset", "computedOffset", "easing", "composite"].includes(key)),
            ),
          ].sort(),
        })),
      );
    const running = await animations();
    expect(running.length).toBeGreaterThan(0);
    for (const animation of running) {
      expect(animation.properties.every((property) => property === "transform" || property === "opacity")).toBe(true);
      expect(animation.state).toBe("running");
    }
    await page.evaluate(setHidden(true));
    await expect.poll(async () => (await animations()).map((animation) => animation.state)).toEqual(running.map(() => "paused"));
    await page.evaluate(setHidden(false));
    await expect.poll(async () => (await animations()).map((animation) => animation.state)).toEqual(running.map(() => "running"));
  });
});
