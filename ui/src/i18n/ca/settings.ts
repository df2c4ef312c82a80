import type { TextKey } from "../en";

export const settings = {
  "settings.title": "Configuració",
} satisfies Partial<Record<TextKey, string>>;
