import { en, type TextKey } from "./en";
import { tables, type Lang } from "./languages";
import { fillPlaceholders, type TextValues } from "./placeholders";

export type Translate = (key: TextKey, values?: TextValues) => string;

function own(table: Readonly<Record<string, string | undefined>>, key: string): string | undefined {
  return Object.hasOwn(table, key) ? table[key] : undefined;
}

/** The current language's text, else the English one, else the key itself. */
export function translate(lang: Lang, key: TextKey, values?: TextValues): string {
  const text = own(tables[lang], key) ?? own(en, key) ?? key;
  return fillPlaceholders(text, values);
}

export function translator(lang: Lang): Translate {
  return (key, values) => translate(lang, key, values);
}
