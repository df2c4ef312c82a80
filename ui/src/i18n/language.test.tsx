import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { detectLanguage, initialLanguage } from "./detectLanguage";
import { I18nProvider, useI18n } from "./I18nProvider";
import { LANG_STORAGE_KEY } from "./languages";
import { localStore, pickSetting } from "./localStore";

function setAddress(search: string) {
  window.history.replaceState(null, "", `/${search}`);
}

function preferLanguages(languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
}

beforeEach(() => {
  window.localStorage.clear();
  setAddress("");
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("choosing the language", () => {
  it.each([
    ["the address over the stored choice", "?lang=es", "ca", ["en"], "es"],
    ["the stored choice over the browser", "", "ca", ["es-ES"], "ca"],
    ["an address value outside the list is ignored", "?lang=de", "es", ["en"], "es"],
    ["a stored value outside the list is ignored", "", "fr", ["es"], "es"],
    ["the browser's first language that we have", "", null, ["de-DE", "ca"], "ca"],
    ["English when the browser has none of ours", "", null, ["de"], "en"],
    ["only the primary tag counts, in any case", "", null, ["CA-es-Valencia"], "ca"],
    ["English with no preference at all", "", null, [], "en"],
  ])("%s", (_, search, stored, browser, lang) => {
    setAddress(search);
    if (stored !== null) window.localStorage.setItem(LANG_STORAGE_KEY, stored);
    preferLanguages(browser);
    expect(initialLanguage()).toBe(lang);
  });

  it("uses the browser's one language when it gives no list", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue([]);
    vi.spyOn(navigator, "language", "get").mockReturnValue("es-MX");
    expect(detectLanguage()).toBe("es");
  });

  it("works on with storage switched off", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    preferLanguages(["es"]);
    expect(initialLanguage()).toBe("es");
    expect(() => localStore.set(LANG_STORAGE_KEY, "ca")).not.toThrow();
    expect(localStore.get(LANG_STORAGE_KEY)).toBeNull();
  });

  it("pickSetting asks for the fallback only when nothing else counts", () => {
    const fallback = vi.fn(() => "system" as const);
    setAddress("?theme=dark");
    expect(pickSetting("theme", "k.theme", ["system", "light", "dark"], fallback)).toBe("dark");
    expect(fallback).not.toHaveBeenCalled();
    setAddress("?theme=blue");
    expect(pickSetting("theme", "k.theme", ["system", "light", "dark"], fallback)).toBe("system");
  });
});

function LanguageProbe() {
  const { lang, locale, t, setLang } = useI18n();
  return (
    <button type="button" onClick={() => setLang("ca")}>
      {`${lang} ${locale} ${t("actions.stop")}`}
    </button>
  );
}

describe("I18nProvider", () => {
  it("switches every text at once, stores the choice and marks the document", () => {
    preferLanguages(["es"]);
    render(
      <I18nProvider>
        <LanguageProbe />
      </I18nProvider>,
    );
    const button = screen.getByRole("button");
    expect(button.textContent).toBe("es es-ES Detener");
    expect(document.documentElement.lang).toBe("es");
    // Taken from the browser, so not stored.
    expect(window.localStorage.getItem(LANG_STORAGE_KEY)).toBeNull();

    act(() => button.click());
    expect(button.textContent).toBe("ca ca-ES Atura");
    expect(document.documentElement.lang).toBe("ca");
    expect(window.localStorage.getItem(LANG_STORAGE_KEY)).toBe("ca");
  });

  it("leaves the stored choice alone when the address picks another language", () => {
    window.localStorage.setItem(LANG_STORAGE_KEY, "ca");
    setAddress("?lang=es");
    const { result } = renderHook(() => useI18n(), { wrapper: I18nProvider });
    expect(result.current.lang).toBe("es");
    expect(window.localStorage.getItem(LANG_STORAGE_KEY)).toBe("ca");
  });

  it("refuses to be used outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useI18n())).toThrow("useI18n outside I18nProvider");
  });
});
