// Shared set-up of the end-to-end tests: one page server and one browser per file, and every
// watched page must end a test without a console error, page error or policy violation.
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, watchedPage, type Browser, type WatchedPage } from "./browser";
import { servePages, type PageServer } from "./server";

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const testBundle = resolve(uiDir, "dist-test");
export const productionBundle = resolve(uiDir, "dist");

export interface Harness {
  server: () => PageServer;
  // Opens `path` of the served bundle in a new watched page.
  open: (path: string, initScript?: string) => Promise<WatchedPage>;
}

export function useHarness(bundle: string): Harness {
  let server: PageServer;
  let browser: Browser;
  let opened: WatchedPage[] = [];

  beforeAll(async () => {
    server = await servePages(bundle);
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    const problems = opened.flatMap((watched) => watched.problems);
    await Promise.all(opened.map((watched) => watched.page.close()));
    opened = [];
    expect(problems).toEqual([]);
  });

  return {
    server: () => server,
    open: async (path, initScript) => {
      const watched = await watchedPage(browser.context, initScript);
      opened.push(watched);
      await watched.page.goto(server.origin + path);
      return watched;
    },
  };
}
