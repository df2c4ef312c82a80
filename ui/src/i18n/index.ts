export { detectLanguage, initialLanguage } from "./detectLanguage";
export type { TextKey } from "./en";
export { I18nProvider, useI18n, type I18nState } from "./I18nProvider";
export { LANG_STORAGE_KEY, LANGS, LOCALES, isLang, type Lang } from "./languages";
export { localStore, pickSetting } from "./localStore";
export { blockerText, diagnosisText, errorText, sinkErrorText, textKey, warningText, type Diagnosis } from "./lookups";
export { fillPlaceholders, type TextValues } from "./placeholders";
export { formatClock, formatRelative } from "./time";
export { translate, translator, type Translate } from "./translate";
