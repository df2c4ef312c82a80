import type { TextKey } from "../en";

export const loudness = {
  "loudness.title": "Nivelador automático",
} satisfies Partial<Record<TextKey, string>>;
