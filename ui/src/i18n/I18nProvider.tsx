import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { initialLanguage } from "./detectLanguage";
import { LANG_STORAGE_KEY, LOCALES, type Lang } from "./languages";
import { localStore } from "./localStore";
import { translator, type Translate } from "./translate";

export interface I18nState {
  lang: Lang;
  setLang: (lang: Lang) => void;
  locale: string;
  t: Translate;
}

const I18nContext = createContext<I18nState | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  // A language taken from the address or the browser is not stored: only a choice is.
  const [lang, setLangState] = useState<Lang>(initialLanguage);

  const setLang = useCallback((next: Lang) => {
    localStore.set(LANG_STORAGE_KEY, next);
    setLangState(next);
  }, []);

  useEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const state = useMemo<I18nState>(
    () => ({ lang, setLang, locale: LOCALES[lang], t: translator(lang) }),
    [lang, setLang],
  );
  return <I18nContext.Provider value={state}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nState {
  const state = useContext(I18nContext);
  if (state === null) throw new Error("useI18n outside I18nProvider");
  return state;
}
