import { useCallback, useEffect, useState } from "react";
import { localStore, pickSetting } from "../i18n";

export type ThemePref = "system" | "light" | "dark";

export const THEME_STORAGE_KEY = "korvale-broadcaster.theme";
const THEME_PREFS: readonly ThemePref[] = ["system", "light", "dark"];
const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
}

export function initialThemePref(): ThemePref {
  return pickSetting("theme", THEME_STORAGE_KEY, THEME_PREFS, () => "system");
}

export function applyTheme(pref: ThemePref): void {
  const dark = pref === "dark" || (pref === "system" && systemQuery()?.matches === true);
  const root = document.documentElement;
  root.classList.toggle("dark", dark);
  root.style.colorScheme = dark ? "dark" : "light";
}

export function useTheme(): [ThemePref, (pref: ThemePref) => void] {
  const [pref, setPrefState] = useState<ThemePref>(initialThemePref);

  useEffect(() => {
    applyTheme(pref);
    const query = systemQuery();
    if (query === null) return;
    const follow = () => applyTheme(pref);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [pref]);

  const setPref = useCallback((next: ThemePref) => {
    localStore.set(THEME_STORAGE_KEY, next);
    setPrefState(next);
  }, []);

  return [pref, setPref];
}
