// The level meters' cost in Debian's chromium: the renderer's CPU over 30 s of the mock's 20 Hz
// levels against the same page with silent levels, the style writes per frame and the first
// contentful paint. Figures to compare between versions; nothing here passes or fails.
import { afterAll, beforeAll, it } from "vitest";
import { launchBrowser, type Browser } from "../e2e/browser";
import { testBundle } from "../e2e/harness";
import { servePages, type PageServer } from "../e2e/server";
import { descendants, ticksPerSecond } from "./processes";

const SECONDS = Number(process.env.KORVALE_METER_SECONDS ?? 30);

let server: PageServer;
let browser: Browser;
beforeAll(async () => {
  server = await servePages(testBundle);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// The CPU ticks of the renderers below this test process (chromium is its descendant).
function rendererTicks(): number {
  return descendants(process.pid)
    .filter((proc) => proc.cmdline.includes("--type=renderer"))
    .reduce((sum, proc) => sum + proc.ticks, 0);
}

// Counts the style changes of the meters and the animation frames, from the page itself.
const counter = `
  window.__meter = { writes: 0, frames: 0 };
  const countFrames = () => { window.__meter.frames += 1; requestAnimationFrame(countFrames); };
  requestAnimationFrame(countFrames);
  new MutationObserver((records) => {
    window.__meter.writes += records.length;
  }).observe(document, { attributes: true, attributeFilter: ["style"], characterData: true, childList: true, subtree: true });`;

async function measure(search: string) {
  const page = await browser.context.newPage();
  await page.addInitScript(counter);
  await page.goto(`${server.origin}/${search}`);
  await page.waitForSelector(".meters");
  await page.waitForTimeout(2000);
  const fcp = await page.evaluate(
    () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? Number.NaN,
  );
  const before = await page.evaluate(() => ({
    ...(window as unknown as { __meter: { writes: number; frames: number } }).__meter,
  }));
  const ticks = rendererTicks();
  const started = Date.now();
  await page.waitForTimeout(SECONDS * 1000);
  const cpu = ((rendererTicks() - ticks) / ticksPerSecond / ((Date.now() - started) / 1000)) * 100;
  const after = await page.evaluate(() => ({
    ...(window as unknown as { __meter: { writes: number; frames: number } }).__meter,
  }));
  await page.close();
  const frames = after.frames - before.frames;
  return { cpu, writesPerFrame: (after.writes - before.writes) / Math.max(1, frames), fcp };
}

it(`meters over ${SECONDS} s of levels`, async () => {
  const moving = await measure("?scenario=on_air");
  const silent = await measure("?scenario=input_lost");
  const line = (name: string, r: Awaited<ReturnType<typeof measure>>) =>
    `${name.padEnd(16)} renderer CPU ${r.cpu.toFixed(1).padStart(5)} % of a core   style writes/frame ${r.writesPerFrame.toFixed(2).padStart(6)}   first contentful paint ${r.fcp.toFixed(0)} ms`;
  console.log(
    ["level meters (test bundle, headless chromium)", line("20 Hz levels", moving), line("silent levels", silent)].join(
      "\n",
    ),
  );
});
