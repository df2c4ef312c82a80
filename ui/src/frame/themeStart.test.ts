import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { THEME_STORAGE_KEY, applyTheme, initialThemePref } from "./theme";

// The script that runs before the page's modules must decide exactly as the theme module does.
const script = readFileSync(resolve(__dirname, "../../public/theme-start.js"), "utf8");

function setUp(search: string, stored: string | null, systemDark: boolean) {
  window.history.replaceState(null, "", `/${search}`);
  window.localStorage.clear();
  if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: systemDark && query === "(prefers-color-scheme: dark)",
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
  document.documentElement.className = "";
  document.documentElement.style.colorScheme = "";
}

const look = () => [document.documentElement.classList.contains("dark"), document.documentElement.style.colorScheme];

describe("the theme before the first paint", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, string | null, boolean]>([
    ["?theme=dark", null, false],
    ["?theme=light", "dark", true],
    ["?theme=bogus", "dark", false],
    ["", "dark", false],
    ["", "light", true],
    ["", "bogus", true],
    ["", null, true],
    ["", null, false],
    ["?theme=system", "light", true],
  ])("address %j, stored %j, system dark %j", (search, stored, systemDark) => {
    setUp(search, stored, systemDark);
    // The shipped script itself, run as a plain script is.
    // eslint-disable-next-line @typescript-eslint/no-implied-eval, @typescript-eslint/no-unsafe-call
    new Function(script)();
    const early = look();
    setUp(search, stored, systemDark);
    applyTheme(initialThemePref());
    expect(early).toEqual(look());
  });
});
