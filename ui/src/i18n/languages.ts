import { ca } from "./ca";
import { en, type TextKey } from "./en";
import { es } from "./es";

export type Lang = "ca" | "es" | "en";

/** In the order the settings screen offers them. */
export const LANGS: readonly Lang[] = ["ca", "es", "en"];

export const LOCALES: Readonly<Record<Lang, string>> = { ca: "ca-ES", es: "es-ES", en: "en-GB" };

export const LANG_STORAGE_KEY = "korvale-broadcaster.lang";

export const tables: Readonly<Record<Lang, Partial<Record<TextKey, string>>>> = { ca, es, en };

export function isLang(value: unknown): value is Lang {
  return typeof value === "string" && (LANGS as readonly string[]).includes(value);
}
