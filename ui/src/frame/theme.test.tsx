import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { THEME_STORAGE_KEY, useTheme } from "./theme";

// The system's colour scheme, switchable by the test.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    set(next: boolean) {
      dark = next;
      listeners.forEach((listener) => listener());
    },
    listeners,
  };
}

const isDark = () => document.documentElement.classList.contains("dark");

describe("useTheme", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    window.history.replaceState(null, "", "/");
    document.documentElement.className = "";
  });

  it("system follows the operating system live; light stays light", () => {
    const system = fakeSystem(false);
    const { result } = renderHook(() => useTheme());
    expect(result.current[0]).toBe("system");
    expect(isDark()).toBe(false);
    act(() => system.set(true));
    expect(isDark()).toBe(true);
    expect(document.documentElement.style.colorScheme).toBe("dark");
    act(() => result.current[1]("light"));
    expect(isDark()).toBe(false);
    act(() => system.set(true));
    expect(isDark()).toBe(false);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("light");
    expect(system.listeners.size).toBe(1);
  });

  it.each([
    ["the address wins over storage", "?theme=dark", "light", "dark"],
    ["a value outside the list is ignored", "?theme=purple", "light", "light"],
    ["storage, when the address says nothing", "", "dark", "dark"],
    ["a stored value outside the list is ignored", "", "sepia", "system"],
  ])("%s", (_name, search, stored, expected) => {
    fakeSystem(false);
    window.history.replaceState(null, "", `/${search}`);
    localStorage.setItem(THEME_STORAGE_KEY, stored);
    const { result } = renderHook(() => useTheme());
    expect(result.current[0]).toBe(expected);
  });

  it("works without storage and without a colour-scheme query", () => {
    vi.stubGlobal("matchMedia", undefined);
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useTheme());
    expect(result.current[0]).toBe("system");
    expect(isDark()).toBe(false);
    getItem.mockRestore();
  });
});
