import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { screenshot } from "./browser";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);

const title = (page: Page) => page.locator(".status-title");

// What a person would check on each picture: nothing wider than the window, the fonts in use.
async function lookAt(page: Page, name: string, width = 480) {
  await page.setViewportSize({ width, height: 720 });
  await page.evaluate(() => document.fonts.ready);
  const fits = await page.evaluate(() => {
    const screen = document.querySelector(".app-screen");
    // The meter layers move inside their bar, which clips them.
    const wide = [...document.querySelectorAll<HTMLElement>(".app *")].filter(
      (el) =>
        el.closest(".meter-bar > *") === null &&
        el.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5,
    );
    return {
      page: document.documentElement.scrollWidth <= document.documentElement.clientWidth,
      screen: screen === null || screen.scrollWidth <= screen.clientWidth,
      wide: wide.map((el) => el.className).slice(0, 5),
    };
  });
  expect(fits).toEqual({ page: true, screen: true, wide: [] });
  await screenshot(page, `${name}-${width}`);
}

// The window's scrolling area: whether it stands at its top, and leaving the top by bringing
// `target` into view.
function scrolling(page: Page) {
  const position = () => page.locator(".app-screen").evaluate((el) => el.scrollTop);
  return {
    atTop: async () => expect(await position()).toBe(0),
    leaveTop: async (target: Locator) => {
      await target.scrollIntoViewIfNeeded();
      expect(await position()).toBeGreaterThan(0);
    },
  };
}

describe("the frame and the main screen through the mock", () => {
  it("goes on air, asks before stopping and stops", async () => {
    const { page } = await harness.open("/?scenario=standby");
    await expect.poll(() => title(page).textContent()).toBe("Standby");
    await lookAt(page, "main-light", 400);
    await page.getByRole("button", { name: "Go on air" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Going on air…" }).count()).toBe(1);
    await expect.poll(() => title(page).textContent(), { timeout: 15_000 }).toBe("Trying to connect");
    await expect.poll(() => title(page).textContent(), { timeout: 15_000 }).toBe("On air");
    await lookAt(page, "main-on-air");
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    const dialog = page.getByRole("alertdialog");
    await expect.poll(() => dialog.locator("h2").textContent()).toBe("Stop broadcasting from this computer?");
    await lookAt(page, "stop-dialog");
    await page.getByRole("button", { name: "Stop broadcasting" }).click();
    await expect.poll(() => title(page).textContent()).toBe("Stopped on this computer");
    expect(await dialog.count()).toBe(0);
    await lookAt(page, "main-stopped");
  });

  it("standalone: going on air connects to the servers and stopping goes off air", async () => {
    const { page } = await harness.open("/?scenario=standalone_standby");
    await expect.poll(() => title(page).textContent()).toBe("Off air");
    await page.getByRole("button", { name: "Go on air" }).click();
    await expect.poll(() => title(page).textContent(), { timeout: 15_000 }).toBe("On air");
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByRole("button", { name: "Stop broadcasting" }).click();
    await expect.poll(() => title(page).textContent()).toBe("Off air");
  });

  it("the tray's stop request opens the stop dialog", async () => {
    const { page } = await harness.open("/?scenario=on_air&mockEvent=request-stop");
    await expect.poll(() => page.getByRole("alertdialog").count(), { timeout: 10_000 }).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("alertdialog").count()).toBe(0);
    expect(await title(page).textContent()).toBe("On air");
  });

  it("a shell error shows in the toast", async () => {
    const { page } = await harness.open("/?scenario=standby&mockEvent=shell-error");
    const toast = page.locator(".toast");
    await expect
      .poll(() => toast.textContent(), { timeout: 10_000 })
      .toContain("Cannot reach Korvale. Check the internet connection and try again.");
    await lookAt(page, "toast", 400);
  });

  it("the release notice can be put off, and stays off after a reload", async () => {
    const { page } = await harness.open("/?scenario=standby&release=0.5.0");
    const banner = page.getByText("Korvale Dudezodazoz 0.5.0 is available");
    await expect.poll(() => banner.count()).toBe(1);
    await page.getByRole("button", { name: "Download" }).click();
    await expect.poll(() => page.getByText("Could not open the browser. The download page is:").count()).toBe(1);
    await lookAt(page, "release-banner", 400);
    await page.getByRole("button", { name: "Later" }).click();
    expect(await banner.count()).toBe(0);
    await page.reload();
    await expect.poll(() => title(page).textContent()).toBe("Standby");
    expect(await banner.count()).toBe(0);
  });

  it.each([
    ["transition_take", "Taking over"],
    ["backend_unreachable", "No connection to Korvale since"],
    ["input_lost", "Input lost: no audio is coming from"],
    ["revoked", "This device was revoked"],
  ])("%s shows its text", async (scenario, text) => {
    const { page } = await harness.open(`/?scenario=${scenario}`);
    await expect.poll(() => page.getByText(text).count()).toBeGreaterThan(0);
    await lookAt(page, `scenario-${scenario}`, 400);
  });

  it("a stack of banners stays within a narrow window", async () => {
    const { page } = await harness.open("/?scenario=unsupported_streams&theme=dark");
    await expect.poll(() => page.locator(".callout").count()).toBeGreaterThan(0);
    await lookAt(page, "banner-stack-dark", 400);
    const { page: warned } = await harness.open("/?scenario=warnings");
    await expect.poll(() => warned.locator(".callout").count()).toBeGreaterThan(0);
    await lookAt(warned, "banner-warnings", 400);
  });

  it.each(["ca", "es"])("the longer %s texts fit a narrow window", async (lang) => {
    const { page } = await harness.open(`/?scenario=blocked_no_streams&lang=${lang}&loudness=on&release=0.5.0`);
    await expect.poll(() => page.locator(".status-title").count()).toBe(1);
    await lookAt(page, `main-${lang}`, 400);
  });

  it("an engine that did not start shows the failure screen", async () => {
    const { page } = await harness.open("/?scenario=core_error");
    await expect.poll(() => page.getByRole("alert").textContent()).toContain("The audio engine did not start");
    await lookAt(page, "core-error", 400);
  });

  it("every screen change starts at the top of the new screen", async () => {
    const { page } = await harness.open("/?scenario=standalone_empty");
    await page.setViewportSize({ width: 480, height: 400 });
    const { atTop, leaveTop } = scrolling(page);
    const add = page.getByRole("button", { name: "Add a server" });
    await leaveTop(add);
    await add.click();
    await expect.poll(() => page.getByRole("button", { name: "Save" }).count()).toBe(1);
    await atTop();
    // The editor's end, then its list.
    const cancel = page.getByRole("button", { name: "Cancel" });
    await leaveTop(cancel);
    await cancel.click();
    await expect.poll(() => page.getByText("No server yet.", { exact: false }).count()).toBe(1);
    await atTop();
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => page.locator("[data-view=main]").count()).toBe(1);
    await leaveTop(add);
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(() => page.locator("[data-view=settings]").count()).toBe(1);
    await atTop();
    await leaveTop(page.getByRole("button", { name: "Quit the app" }));
    await page.getByRole("button", { name: "Back" }).click();
    await expect.poll(() => page.locator("[data-view=main]").count()).toBe(1);
    await atTop();
  });

  it("the servers list shown again after its editor starts at its top", async () => {
    const { page } = await harness.open("/?scenario=standalone_standby");
    await page.setViewportSize({ width: 480, height: 300 });
    const { atTop, leaveTop } = scrolling(page);
    await page.getByRole("button", { name: "Manage servers" }).click();
    await page.getByRole("button", { name: "Edit" }).first().click();
    const cancel = page.getByRole("button", { name: "Cancel" });
    await leaveTop(cancel);
    await cancel.click();
    await expect.poll(() => page.getByRole("button", { name: "Edit" }).count()).toBe(3);
    await atTop();
  });

  it("the meters move with the mock's levels, without React renders", async () => {
    const { page } = await harness.open("/?scenario=on_air&loudness=on");
    await expect.poll(() => title(page).textContent()).toBe("On air");
    const mask = page.locator(".meter-mask").first();
    await expect
      .poll(() => mask.evaluate((el) => (el as HTMLElement).style.transform), { timeout: 10_000 })
      .not.toBe("scaleX(1.000)");
    await expect.poll(() => page.locator(".readings").textContent(), { timeout: 10_000 }).toMatch(/\u2212\d+\.\d LUFS/);
    await lookAt(page, "meters-loudness");
  });
});

describe("the dark appearance", () => {
  it("is applied before the page draws anything of its own", async () => {
    // Notes the look at the moment the page puts its first element into the root.
    const record = `
      window.__firstDrawing = null;
      new MutationObserver((_, observer) => {
        const root = document.getElementById("root");
        if (root === null || root.childElementCount === 0) return;
        window.__firstDrawing = {
          dark: document.documentElement.classList.contains("dark"),
          scheme: document.documentElement.style.colorScheme,
        };
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });`;
    const { page } = await harness.open("/?scenario=on_air&theme=dark", record);
    await expect.poll(() => title(page).textContent()).toBe("On air");
    expect(await page.evaluate(() => (window as unknown as { __firstDrawing: unknown }).__firstDrawing)).toEqual({
      dark: true,
      scheme: "dark",
    });
    const colours = await page.evaluate(() => ({
      bg: getComputedStyle(document.body).backgroundColor,
      card: getComputedStyle(document.querySelector(".card")!).backgroundColor,
    }));
    expect(colours).toEqual({ bg: "rgb(10, 15, 28)", card: "rgb(15, 23, 42)" });
    await lookAt(page, "main-dark");
    await lookAt(page, "main-dark", 400);
  });

  it("carries Inter and JetBrains Mono inside the page", async () => {
    const { page } = await harness.open("/?scenario=on_air");
    await expect.poll(() => title(page).textContent()).toBe("On air");
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts]
        .filter((face) => face.status === "loaded")
        .map((face) => `${face.family} ${face.weight}`);
    });
    expect(fonts.some((face) => face.startsWith('"Inter Variable"') || face.startsWith("Inter Variable"))).toBe(true);
    expect(fonts.some((face) => face.includes("JetBrains Mono"))).toBe(true);
  });
});
