import type { TextKey } from "../en";

export const meta = {
  "meta.current": "Suena ahora",
} satisfies Partial<Record<TextKey, string>>;
