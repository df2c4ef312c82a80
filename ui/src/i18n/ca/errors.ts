import type { TextKey } from "../en";

export const errors = {
  "errors.other": "Alguna cosa ha fallat: {detail}",
} satisfies Partial<Record<TextKey, string>>;
