import { LANG_STORAGE_KEY, LANGS, isLang, type Lang } from "./languages";
import { pickSetting } from "./localStore";

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages && navigator.languages.length > 0) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

/** The first preferred language whose primary tag we have, else English. */
export function detectLanguage(preferred: readonly string[] = browserLanguages()): Lang {
  for (const tag of preferred) {
    const primary = tag.split("-")[0]?.toLowerCase();
    if (isLang(primary)) return primary;
  }
  return "en";
}

export function initialLanguage(): Lang {
  return pickSetting("lang", LANG_STORAGE_KEY, LANGS, () => detectLanguage());
}
