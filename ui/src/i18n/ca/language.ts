import type { TextKey } from "../en";

export const language = {
  "language.ca": "Català",
  "language.es": "Español",
  "language.en": "English",
} satisfies Partial<Record<TextKey, string>>;
