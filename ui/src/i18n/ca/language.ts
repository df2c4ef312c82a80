import type { language as english } from "../en/language";

export const language = {
  "language.ca": "Català",
  "language.es": "Español",
  "language.en": "English",
} satisfies Record<keyof typeof english, string>;
