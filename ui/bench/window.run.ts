// The window's drawing in Debian's chromium while nothing but the meters change: over 20 s of
// the mock's levels at the engine's rate (one event per 50 ms), the main screen in standby, on
// air, and on air with the document hidden, all with a programme on the input; then standby and
// on air with a steady tone on the input, as the program's benchmark has. Each in both ways of
// drawing: without GL, and composited through GL on a software renderer (a machine without a
// GPU). For each: the CPU of the page's renderer and of the browser's compositor (GPU) process
// in % of one core, and from a trace the frames drawn, the paints, the layouts, the style
// recalculations and the main thread's busy time per second. Figures to compare between
// versions; nothing here passes or fails.
import { afterAll, beforeAll, it } from "vitest";
import type { CDPSession, Page } from "playwright-core";
import { drawingArgs, launchBrowser, type Browser } from "../e2e/browser";
import { testBundle } from "../e2e/harness";
import { servePages, type PageServer } from "../e2e/server";
import { descendants, ticksPerSecond } from "./processes";

const SECONDS = Number(process.env.KORVALE_WINDOW_SECONDS ?? 20);
// Which rows to measure (their names, separated by ";"); all without it.
const ROWS = process.env.KORVALE_WINDOW_ROWS?.split(";");

let server: PageServer;
let browser: Browser;
beforeAll(async () => {
  server = await servePages(testBundle);
});
afterAll(async () => {
  await server?.close();
});

type Kind = "renderer" | "gpu" | "other";

// CPU ticks of the chromium processes below this test process, by kind. All renderers count:
// only one page is open at a time.
function ticksByKind(): Record<Kind, number> {
  const sums: Record<Kind, number> = { renderer: 0, gpu: 0, other: 0 };
  for (const proc of descendants(process.pid)) {
    const kind: Kind = proc.cmdline.includes("--type=renderer")
      ? "renderer"
      : proc.cmdline.includes("--type=gpu-process")
        ? "gpu"
        : "other";
    sums[kind] += proc.ticks;
  }
  return sums;
}

// Makes the document read as hidden, as a window taken off the screen does, and tells the page.
const hideDocument = `
  Object.defineProperty(Document.prototype, "visibilityState", { configurable: true, get: () => "hidden" });
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => true });
  document.dispatchEvent(new Event("visibilitychange"));`;

interface TraceEvent {
  name: string;
  ph: string;
  dur?: number;
  tid: number;
  pid: number;
  args?: { name?: string };
}

async function trace(session: CDPSession, page: Page, ms: number): Promise<TraceEvent[]> {
  const events: TraceEvent[] = [];
  session.on("Tracing.dataCollected", ({ value }) => events.push(...(value as TraceEvent[])));
  await session.send("Tracing.start", {
    traceConfig: {
      includedCategories: [
        "devtools.timeline",
        "disabled-by-default-devtools.timeline",
        "disabled-by-default-devtools.timeline.frame",
      ],
    },
    transferMode: "ReportEvents",
  });
  await page.waitForTimeout(ms);
  const done = new Promise<void>((resolve) => session.once("Tracing.tracingComplete", () => resolve()));
  await session.send("Tracing.end");
  await done;
  return events;
}

interface Figures {
  renderer: number;
  gpu: number;
  frames: number;
  paints: number;
  layouts: number;
  styles: number;
  busyMs: number;
}

async function measure(search: string, hidden: boolean): Promise<Figures> {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/${search}`);
  await page.waitForSelector(".meters");
  if (hidden) await page.evaluate(hideDocument);
  await page.waitForTimeout(2000);
  const session = await page.context().newCDPSession(page);
  const before = ticksByKind();
  const started = Date.now();
  const events = await trace(session, page, SECONDS * 1000);
  const after = ticksByKind();
  const seconds = (Date.now() - started) / 1000;
  await session.detach();
  await page.close();

  const perSecond = (count: number) => count / seconds;
  const cpu = (kind: Kind) => ((after[kind] - before[kind]) / ticksPerSecond / seconds) * 100;
  const count = (name: string) => events.filter((event) => event.name === name && event.ph !== "E").length;
  // The renderer's main thread: where the page's scripts, styles, layouts and paints run.
  const mainThreads = new Set(
    events
      .filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  const mainTasks = events.filter(
    (event) => event.name === "RunTask" && event.ph === "X" && mainThreads.has(`${event.pid}:${event.tid}`),
  );
  const busyUs = mainTasks.reduce((sum, event) => sum + (event.dur ?? 0), 0);
  return {
    renderer: cpu("renderer"),
    gpu: cpu("gpu"),
    frames: perSecond(count("DrawFrame")),
    paints: perSecond(count("Paint")),
    layouts: perSecond(count("Layout")),
    styles: perSecond(count("UpdateLayoutTree")),
    busyMs: perSecond(busyUs / 1000),
  };
}

const rows: [string, string, boolean][] = [
  ["standby", "?scenario=standalone_standby", false],
  ["on air", "?scenario=standalone_on_air", false],
  ["on air, hidden", "?scenario=standalone_on_air", true],
  ["standby, tone", "?scenario=standalone_standby&levels=tone", false],
  ["on air, tone", "?scenario=standalone_on_air&levels=tone", false],
];

it.each(Object.entries(drawingArgs))(`the window over ${SECONDS} s of levels, drawing %s`, async (drawing, args) => {
  browser = await launchBrowser(args);
  const measured: [string, Figures][] = [];
  try {
    for (const [name, search, hidden] of rows) {
      if (ROWS === undefined || ROWS.includes(name)) measured.push([name, await measure(search, hidden)]);
    }
  } finally {
    await browser.close();
  }
  const line = (name: string, f: Figures) =>
    `${name.padEnd(15)} renderer ${f.renderer.toFixed(1).padStart(5)} %  gpu ${f.gpu.toFixed(1).padStart(5)} %  ` +
    `per s: frames ${f.frames.toFixed(1).padStart(5)}  paints ${f.paints.toFixed(1).padStart(5)}  ` +
    `layouts ${f.layouts.toFixed(1).padStart(5)}  styles ${f.styles.toFixed(1).padStart(5)}  ` +
    `busy ${f.busyMs.toFixed(1).padStart(6)} ms`;
  console.log(
    [
      `the window while only the meters change (test bundle, headless chromium drawing ${drawing}, 50 ms levels, a programme or a tone)`,
      ...measured.map(([name, figures]) => line(name, figures)),
    ].join("\n"),
  );
});
