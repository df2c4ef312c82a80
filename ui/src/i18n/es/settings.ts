import type { TextKey } from "../en";

export const settings = {
  "settings.title": "Configuración",
} satisfies Partial<Record<TextKey, string>>;
