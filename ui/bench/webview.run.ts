// The page in the web view the program uses: WebKitGTK's MiniBrowser under xvfb-run, on the test
// bundle with the mock's levels every 50 ms, composited and with compositing turned off. For
// each row the CPU of the whole tree in % of one core (web process, network process, the
// browser itself and the X server) and the web process's share. A static screen is the
// reference. Figures to compare between versions; nothing here passes or fails. Skipped where
// MiniBrowser is not installed.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { it } from "vitest";
import { testBundle } from "../e2e/harness";
import { servePages } from "../e2e/server";
import { descendants, ticksPerSecond } from "./processes";

const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const SECONDS = Number(process.env.KORVALE_WEBVIEW_SECONDS ?? 15);

// CPU ticks of `root` and everything below it, by command name.
function ticksByName(root: number): Map<string, number> {
  const sums = new Map<string, number>();
  for (const proc of descendants(root)) sums.set(proc.name, (sums.get(proc.name) ?? 0) + proc.ticks);
  return sums;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(url: string, composited: boolean): Promise<{ all: number; web: number }> {
  const env = { ...process.env };
  if (composited) delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  else env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1280x1024x24", MINIBROWSER, url], {
    env,
    detached: true,
    stdio: "ignore",
  });
  try {
    await sleep(6000); // the page loaded and its scripts compiled
    const before = ticksByName(child.pid!);
    const started = Date.now();
    await sleep(SECONDS * 1000);
    const after = ticksByName(child.pid!);
    const seconds = (Date.now() - started) / 1000;
    const share = (ticks: number) => (ticks / ticksPerSecond / seconds) * 100;
    let all = 0;
    for (const [name, ticks] of after) all += ticks - (before.get(name) ?? 0);
    const web = [...after]
      .filter(([name]) => name.startsWith("WebKitWebProces"))
      .reduce((sum, [name, ticks]) => sum + ticks - (before.get(name) ?? 0), 0);
    return { all: share(all), web: share(web) };
  } finally {
    process.kill(-child.pid!, "SIGTERM");
    await sleep(1000);
  }
}

it.skipIf(!existsSync(MINIBROWSER))(
  `the page in WebKitGTK over ${SECONDS} s of levels`,
  { timeout: 900_000 },
  async () => {
    const server = await servePages(testBundle);
    const rows: [string, string][] = [
      ["on air", "?scenario=standalone_on_air"],
      ["on air, tone", "?scenario=standalone_on_air&levels=tone"],
      ["standby, tone", "?scenario=standalone_standby&levels=tone"],
      ["login (static)", "?scenario=logged_out"],
    ];
    const lines = ["the page in WebKitGTK's MiniBrowser (test bundle, Xvfb, 50 ms levels)"];
    try {
      for (const composited of [true, false]) {
        for (const [name, search] of rows) {
          const { all, web } = await measure(`${server.origin}/${search}`, composited);
          const mode = composited ? "composited" : "not composited";
          lines.push(
            `${mode.padEnd(15)} ${name.padEnd(15)} all ${all.toFixed(1).padStart(5)} %  web process ${web.toFixed(1).padStart(5)} %`,
          );
        }
      }
    } finally {
      await server.close();
    }
    console.log(lines.join("\n"));
  },
);
