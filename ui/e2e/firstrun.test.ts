import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { screenshot } from "./browser";
import { testBundle, useHarness } from "./harness";

const harness = useHarness(testBundle);
const langs = ["en", "ca", "es"] as const;

// Nothing may reach past the right edge of a 400 px window.
// Settings scroll inside the window, so their pictures use a tall one.
async function lookAt(page: Page, name: string, width = 400, height = 720) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => document.fonts.ready);
  const wide = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>(".app *")]
      .filter(
        (el) =>
          el.closest(".meter-bar > *") === null &&
          el.getBoundingClientRect().right > document.documentElement.clientWidth + 0.5,
      )
      .map((el) => `${el.tagName}.${el.className}`)
      .slice(0, 5),
  );
  expect(wide).toEqual([]);
  expect(await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth)).toBe(
    true,
  );
  await screenshot(page, `${name}-${width}`);
}

const view = (page: Page) => page.locator(".app").getAttribute("data-view");

describe("first run through the mock", () => {
  it("a first run chooses its own server and reaches the main screen", async () => {
    const { page } = await harness.open("/?scenario=first_run&lang=en");
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("modeChoice");
    await page.getByRole("button", { name: /My own server/ }).click();
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("main");
  });

  it("a first run with a radio logs in and reaches the main screen", async () => {
    const { page } = await harness.open("/?scenario=first_run&lang=en");
    await page.getByRole("button", { name: /A Korvale radio/ }).click();
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("login");
    await page.getByLabel("Username").fill("anna");
    await page.getByLabel("Password", { exact: true }).fill("secret");
    await page.keyboard.press("Enter");
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("main");
  });

  it("a user with several radios picks one in the second step", async () => {
    const { page } = await harness.open("/?scenario=choose_radio&lang=en");
    await page.getByLabel("Username").fill("anna");
    await page.getByLabel("Password", { exact: true }).fill("secret");
    await page.getByRole("button", { name: "Log in" }).click();
    await expect
      .poll(() => page.locator(".firstrun-title").textContent(), { timeout: 15_000 })
      .toBe("Choose the radio");
    await lookAt(page, "login-radio-en");
    await expect.poll(() => page.getByRole("radio").first().isChecked()).toBe(true);
    await page.getByRole("radio").nth(1).check();
    await page.getByRole("button", { name: "Continue" }).click();
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("main");
  });

  it("a wrong password shows the callout with both fields invalid", async () => {
    const { page } = await harness.open("/?scenario=logged_out&lang=en");
    await page.getByLabel("Username").fill("anna");
    await page.getByLabel("Password", { exact: true }).fill("wrong-password");
    await page.getByRole("button", { name: "Log in" }).click();
    await expect
      .poll(() => page.getByRole("alert").textContent(), { timeout: 15_000 })
      .toBe("Wrong username or password.");
    expect(await page.getByLabel("Username").getAttribute("aria-invalid")).toBe("true");
    expect(await page.getByLabel("Password", { exact: true }).getAttribute("aria-invalid")).toBe("true");
    await lookAt(page, "login-wrong-en");
  });

  it("asks for the usage consent once, then shows the main screen", async () => {
    const { page } = await harness.open("/?scenario=standby&usage=ask&lang=en");
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("consent");
    expect(await page.getByText("/en/legal/").count()).toBe(1);
    await page.getByRole("button", { name: "Share usage statistics" }).click();
    await expect.poll(() => view(page), { timeout: 15_000 }).toBe("main");
  });

  it.each(langs)("the first-run screens and settings fit 400 px in %s", async (lang) => {
    const consent = await harness.open(`/?scenario=standby&usage=ask&lang=${lang}`);
    await expect.poll(() => view(consent.page), { timeout: 15_000 }).toBe("consent");
    await lookAt(consent.page, `consent-${lang}`);
    const mode = await harness.open(`/?scenario=first_run&lang=${lang}`);
    await expect.poll(() => view(mode.page), { timeout: 15_000 }).toBe("modeChoice");
    await lookAt(mode.page, `mode-choice-${lang}`);
    const login = await harness.open(`/?scenario=logged_out&lang=${lang}`);
    await expect.poll(() => view(login.page), { timeout: 15_000 }).toBe("login");
    await lookAt(login.page, `login-${lang}`);
    const main = await harness.open(`/?scenario=standalone_standby&lang=${lang}`);
    await expect.poll(() => view(main.page), { timeout: 15_000 }).toBe("main");
    await lookAt(main.page, `main-standalone-${lang}`);
    const settings = await harness.open(`/?scenario=standalone_standby&screen=settings&lang=${lang}`);
    await expect.poll(() => settings.page.locator(".account-link").count(), { timeout: 15_000 }).toBe(1);
    await lookAt(settings.page, `settings-${lang}`, 400, 2200);
  });
});

describe("the account link card through the mock", () => {
  it("shows the code with its countdown and copies it", async () => {
    const { page } = await harness.open("/?scenario=standalone_standby&screen=settings&cloud=linking&lang=en");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await expect.poll(() => page.getByText(/The code expires in \d+ min\./).count(), { timeout: 15_000 }).toBe(1);
    const code = (await page.locator(".link-code").textContent())!;
    expect(code.length).toBeGreaterThan(0);
    await page.locator(".link-box.accent").getByRole("button", { name: "Copy" }).click();
    await expect.poll(() => page.locator(".link-box.accent button").textContent()).toBe("Copied");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);
    await lookAt(page, "settings-linking-en", 400, 2200);
  });

  it.each([
    ["linked_offline", "Cannot reach Korvale. The broadcast is not affected; the app keeps trying."],
    ["revoked", "Removed from the account"],
  ])("follows %s", async (cloud, text) => {
    const { page } = await harness.open(`/?scenario=standalone_standby&screen=settings&cloud=${cloud}&lang=en`);
    await expect.poll(() => page.locator(".account-link").getByText(text).count(), { timeout: 15_000 }).toBe(1);
    await lookAt(page, `settings-${cloud}-en`, 400, 2200);
  });
});

describe("settings choices that outlive a reload", () => {
  it("keeps the language chosen in settings", async () => {
    const { page } = await harness.open("/?scenario=standby&screen=settings");
    await page.getByLabel("Language").selectOption("es");
    await expect.poll(() => page.locator("html").getAttribute("lang")).toBe("es");
    await page.goto(page.url().split("?")[0] + "?scenario=standby&screen=settings");
    await expect.poll(() => page.locator("html").getAttribute("lang")).toBe("es");
    expect(await page.getByRole("combobox").first().inputValue()).toBe("es");
  });
});

describe("the theme before the first paint", () => {
  // The body is parsed after the head's blocking scripts; anything drawn comes after it.
  const watchBody = `
    new MutationObserver((changes, observer) => {
      if (document.body) {
        window.__darkAtBody = document.documentElement.classList.contains("dark");
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  `;

  it("?theme=dark is dark before the body is drawn", async () => {
    const { page } = await harness.open("/?scenario=standby&theme=dark", watchBody);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __darkAtBody?: boolean }).__darkAtBody))
      .toBe(true);
  });
});
