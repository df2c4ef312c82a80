import type { TextKey } from "../en";

export const loudness = {
  "loudness.title": "Anivellador automàtic",
} satisfies Partial<Record<TextKey, string>>;
