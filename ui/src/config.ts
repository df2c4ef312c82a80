// The maker's website, set at build time; only the legal pages' paths are fixed.
export const PRIVACY_SITE = __KORVALE_WEBSITE__;

const PRIVACY_PATHS: Readonly<Record<string, string>> = {
  en: "/en/legal/",
  es: "/es/legal/",
  ca: "/ca/legal/",
};

export function privacyUrl(lang: string): string {
  return PRIVACY_SITE + (PRIVACY_PATHS[lang] ?? PRIVACY_PATHS.en);
}
