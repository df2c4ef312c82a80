import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { screenshot } from "./browser";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

// The narrowest window the program allows, in both colour schemes.
async function narrow(page: Page, dark = false) {
  await page.setViewportSize({ width: 400, height: 2200 });
  await page.emulateMedia({ colorScheme: dark ? "dark" : "light" });
}

// Nothing reaches past the window's right edge (the meter layers move inside their clipping bar).
async function noSidewaysOverflow(page: Page) {
  const wide = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".app *")]
      .filter(
        (el) =>
          el.closest(".meter-bar > *") === null &&
          el.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5,
      )
      .map((el) => `${el.tagName} ${el.className}`),
  );
  expect(wide).toEqual([]);
}

const card = (page: Page, title: string) =>
  page.locator("section.card", { has: page.locator(".card-title", { hasText: title }) });

describe("the main screen's cards through the mock", () => {
  it("draws the cloud matrix of streams and servers, light and dark, without overflow", async () => {
    for (const dark of [false, true]) {
      const { page } = await harness.open("/?scenario=on_air");
      await narrow(page, dark);
      const matrix = card(page, "Connections to the servers");
      await expect.poll(() => matrix.locator("tbody tr").count()).toBe(2);
      expect(await matrix.locator("thead th").allTextContents()).toEqual(["Stream", "Barcelona", "Girona"]);
      expect(await matrix.getByText("Connecting").count()).toBe(1);
      expect(await matrix.getByText("3 reconnects").count()).toBe(1);
      await noSidewaysOverflow(page);
      await screenshot(page, dark ? "cards-cloud-dark" : "cards-cloud");
    }
  });

  it("shows the pending channel switch with its spinner and hint", async () => {
    const { page } = await harness.open("/?scenario=base&switching=plus");
    await narrow(page);
    const channel = card(page, "Channel");
    await expect.poll(() => channel.locator("select").inputValue()).toBe("plus");
    expect(await channel.textContent()).toContain(
      "Switching to Ona Lliure Plus… Going on air waits until Korvale confirms it.",
    );
    expect(await channel.locator(".spinner").count()).toBe(1);
    await screenshot(page, "cards-channel-switching");
  });

  it("explains each failing server of a partly connected standalone broadcast", async () => {
    for (const dark of [false, true]) {
      const { page } = await harness.open("/?scenario=standalone_partial");
      await narrow(page, dark);
      const servers = card(page, "Servers");
      await expect.poll(() => servers.locator("li").count()).toBe(3);
      const text = await servers.textContent();
      expect(text).toContain("Wrong password");
      expect(text).toContain("Type the source password again");
      expect(text).toContain("Mount in use");
      expect(text).toContain("Listeners: ");
      await noSidewaysOverflow(page);
      await screenshot(page, dark ? "cards-standalone-partial-dark" : "cards-standalone-partial");
    }
  });

  it.each([
    ["input_lost", "Inputs", "USB Audio CODEC", null],
    [
      "app_not_running",
      "One application",
      "app:mixxx",
      "mixxx is not running. Open it and the input reconnects on its own.",
    ],
    [
      "loopback",
      "What this computer plays",
      "loopback:Built-in Audio Analog Stereo",
      "Everything this computer plays on Built-in Audio Analog Stereo goes on air",
    ],
  ])("groups the inputs and explains the chosen one (%s)", async (scenario, group, device, note) => {
    const { page } = await harness.open(`/?scenario=${scenario}`);
    await narrow(page);
    const input = card(page, "Input");
    const select = input.locator("select");
    await expect.poll(() => select.locator("optgroup").count()).toBe(3);
    expect(
      await select.locator("optgroup").evaluateAll((groups) => groups.map((g) => g.getAttribute("label"))),
    ).toEqual(["Inputs", "What this computer plays", "One application"]);
    expect(await select.locator(`optgroup[label="${group}"] option`).first().getAttribute("value")).toBe(
      scenario === "input_lost" ? "Built-in Audio Analog Stereo" : device,
    );
    // The mock still lists the lost capture device, so it stays the chosen entry.
    expect(await select.inputValue()).toBe(scenario === "input_lost" ? "USB Audio CODEC" : device);
    if (note) expect(await input.textContent()).toContain(note);
    await screenshot(page, `cards-input-${scenario}`);
  });

  it("shows the now-playing file by name and sets a new one in one pick", async () => {
    const { page } = await harness.open("/?scenario=on_air");
    await narrow(page);
    const meta = card(page, "Metadata");
    await expect.poll(() => meta.locator(".file-box").textContent()).toBe("nowplaying.txt");
    await meta.getByRole("button", { name: "Choose…" }).click();
    await expect.poll(() => meta.locator(".file-box").textContent()).toBe("now-playing.txt");
    await meta.getByPlaceholder("Artist - Song").fill("Live from the studio");
    await meta.getByRole("button", { name: "Set" }).click();
    await expect.poll(() => meta.locator(".now-title").textContent()).toBe("Live from the studio");
    await noSidewaysOverflow(page);
    await screenshot(page, "cards-metadata");
  });
});

describe("the servers screen and its editor through the mock", () => {
  it("sets up a first server: a failed and a passed test, save, the list, then on air", async () => {
    const { page } = await harness.open("/?scenario=standalone_empty");
    await narrow(page);
    await page.getByRole("button", { name: "Add a server" }).click();
    await expect.poll(() => page.locator(".card-title").first().textContent()).toBe("Add a server");
    await page.getByLabel("Server address").fill("cast.example.org");
    await page.getByLabel("Port").fill("8443");
    await page.getByLabel("Mount point").fill("live");
    await page.getByLabel("Password", { exact: true }).fill("hackme");
    await page.getByRole("button", { name: "Test connection" }).click();
    await expect.poll(() => page.getByText("This port needs encryption").count(), { timeout: 10_000 }).toBe(1);
    expect(await page.getByLabel("Mount point").inputValue()).toBe("/live");
    await screenshot(page, "servers-editor-test-failed");
    await page.getByRole("switch", { name: "Encrypted connection (TLS)" }).click();
    expect(await page.getByText("This port needs encryption").count()).toBe(0);
    await page.getByRole("button", { name: "Test connection" }).click();
    await expect
      .poll(() => page.getByText("Connected: the server accepted this computer as a source.").count(), {
        timeout: 10_000,
      })
      .toBe(1);
    await noSidewaysOverflow(page);
    await screenshot(page, "servers-editor-test-passed");
    await page.emulateMedia({ colorScheme: "dark" });
    // Let the buttons' colour transitions end before the picture.
    await page.waitForTimeout(400);
    await screenshot(page, "servers-editor-test-passed-dark");
    await page.emulateMedia({ colorScheme: "light" });

    await page.getByRole("button", { name: "Save" }).click();
    const row = page.locator(".profile-row");
    await expect.poll(() => row.count(), { timeout: 10_000 }).toBe(1);
    expect(await row.locator(".profile-address").textContent()).toBe("cast.example.org:8443/live · Encrypted");
    await expect.poll(() => row.getByRole("switch").isEnabled(), { timeout: 10_000 }).toBe(true);
    await noSidewaysOverflow(page);
    await screenshot(page, "servers-list");

    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "Go on air" }).click();
    await expect.poll(() => page.getByRole("status").first().textContent(), { timeout: 15_000 }).toBe("On air");
    await screenshot(page, "servers-on-air");
  });

  it("reads a stream address typed key by key when the box is left, and a pasted one at once", async () => {
    const { page } = await harness.open("/?scenario=standalone_empty");
    await page.getByRole("button", { name: "Add a server" }).click();
    const host = page.getByLabel("Server address");
    const fields = async () => [
      await host.inputValue(),
      await page.getByLabel("Port").inputValue(),
      await page.getByRole("switch", { name: "Encrypted connection (TLS)" }).isChecked(),
      await page.getByLabel("Mount point").inputValue(),
    ];
    await host.pressSequentially("http://127.0.0.1:19570/live");
    expect(await fields()).toEqual(["http://127.0.0.1:19570/live", "8000", false, ""]);
    await page.keyboard.press("Tab");
    expect(await fields()).toEqual(["127.0.0.1", "19570", false, "/live"]);

    const name = page.getByLabel("Name", { exact: true });
    await name.fill("https://cast.example.org:8443/stream.mp3");
    await name.press("ControlOrMeta+A");
    await name.press("ControlOrMeta+C");
    await host.press("ControlOrMeta+A");
    await host.press("ControlOrMeta+V");
    expect(await fields()).toEqual(["cast.example.org", "8443", true, "/stream.mp3"]);
    expect(await host.evaluate((box) => box === document.activeElement)).toBe(true);
  });

  it("lists saved servers with their states, and a switch saves the profile", async () => {
    const { page } = await harness.open("/?scenario=standalone_partial");
    await narrow(page, true);
    await page.getByRole("button", { name: "Manage servers" }).click();
    const rows = page.locator(".profile-row");
    await expect.poll(() => rows.count()).toBe(3);
    await screenshot(page, "servers-list-partial-dark");
    await page.getByRole("switch", { name: "Stream to Mobile 64" }).click();
    await expect.poll(() => rows.nth(1).textContent()).toContain("Off");
  });
});
