import { describe, expect, it } from "vitest";
import type { Snapshot } from "../src/bridge/types";
import { derive } from "../src/mock/derive";
import { readParams } from "../src/mock/params";
import { startingState } from "../src/mock/scenarios";
import { screenshot } from "./browser";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

function snapshotOf(scenario: string): Snapshot {
  const start = startingState(readParams(`?scenario=${scenario}`), Date.now());
  return derive(start.snapshot, start.config);
}

type Answer = { resolve: string } | { reject: string };

// Stands in for WebKit's script message handler with reply: each command's answer comes from
// the table, and every posted text is kept for the test to read.
function webViewStandIn(answers: Record<string, Answer>): string {
  return `
    window.__posted = [];
    const answers = ${JSON.stringify(answers)};
    window.webkit = { messageHandlers: { ipc: { postMessage(text) {
      window.__posted.push(text);
      const answer = answers[JSON.parse(text).cmd];
      if (answer === undefined) return Promise.reject(new Error("Command " + JSON.parse(text).cmd + " not found"));
      return "reject" in answer ? Promise.reject(new Error(answer.reject)) : Promise.resolve(answer.resolve);
    } } } };`;
}

const posted = (page: import("playwright-core").Page) =>
  page.evaluate(() => (window as unknown as { __posted: string[] }).__posted);

describe("the program's transport, with a stand-in for the web view's ipc handler", () => {
  it("posts the command text, parses the answer and delivers events through __korvaleEvent", async () => {
    const onAir = snapshotOf("on_air");
    const { page } = await harness.open(
      "/?scenario=logged_out",
      webViewStandIn({ get_snapshot: { resolve: JSON.stringify(onAir) } }),
    );
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("on_air");
    expect(await page.getByTestId("bridge").textContent()).toBe("shell");
    expect(await posted(page)).toContain('{"cmd":"get_snapshot","args":{}}');

    const standby = JSON.stringify({ ...onAir, role: "standby" });
    await page.evaluate((payload) => window.__korvaleEvent!("snapshot", payload), standby);
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("standby");
    await screenshot(page, "root-shell-transport");
  });

  it("unwraps a rejection into the command error; a text that is none becomes other", async () => {
    const starting = '{"code":"core_unavailable","detail":"the audio core is still starting"}';
    const first = await harness.open("/", webViewStandIn({ get_snapshot: { reject: starting } }));
    await expect.poll(() => first.page.getByTestId("error-code").textContent()).toBe("core_unavailable");
    expect(await first.page.getByTestId("error-detail").textContent()).toBe("the audio core is still starting");

    const second = await harness.open("/", webViewStandIn({}));
    await expect.poll(() => second.page.getByTestId("error-code").textContent()).toBe("other");
    expect(await second.page.getByTestId("error-detail").textContent()).toBe("Command get_snapshot not found");
  });

  it("never loads the mock inside the program", async () => {
    const { page } = await harness.open(
      "/?scenario=on_air",
      webViewStandIn({ get_snapshot: { resolve: JSON.stringify(snapshotOf("base")) } }),
    );
    await expect.poll(() => page.getByTestId("role").textContent()).toBe("standby");
    const scripts = harness.server().requests.filter((path) => path.endsWith(".js"));
    expect(scripts.some((path) => /\/assets\/core-/.test(path))).toBe(true);
    expect(scripts.some((path) => /\/assets\/event-/.test(path))).toBe(true);
    expect(scripts.some((path) => /\/assets\/mock-/.test(path))).toBe(false);
  });
});
