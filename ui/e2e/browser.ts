// Debian's chromium, headless, driven by playwright-core: no browser is downloaded.
import { accessSync, constants, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const viewport = { width: 480, height: 720 };
const screenshotDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/ui-e2e");

function chromiumOnPath(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error("chromium is not on PATH (./dev deps installs Debian's chromium)");
}

export interface Browser {
  context: BrowserContext;
  close: () => Promise<void>;
}

const quietArgs = [
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// How the browser draws: without GL (the tests' way), or composited through GL on a software
// renderer, as a web view does on a machine without a GPU.
export const drawingArgs = {
  noGl: ["--disable-gpu"],
  softwareGl: ["--use-gl=angle", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"],
};

export async function launchBrowser(drawing: string[] = drawingArgs.noGl): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "korvale-ui-e2e-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    // Chromium's sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [...drawing, ...quietArgs],
    viewport,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface WatchedPage {
  page: Page;
  // Console errors, page errors and policy violations seen so far.
  problems: string[];
}

// A page that notes every console error, uncaught error and policy violation.
export async function watchedPage(context: BrowserContext, initScript?: string): Promise<WatchedPage> {
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.exposeFunction("__e2eViolation", (text: string) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      (window as unknown as { __e2eViolation: (t: string) => void }).__e2eViolation(
        `${event.violatedDirective} blocked ${event.blockedURI || "inline"}`,
      );
    });
  });
  if (initScript !== undefined) await page.addInitScript(initScript);
  return { page, problems };
}

export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
