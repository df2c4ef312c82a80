import type { TextKey } from "../en";

export const gain = {
  "gain.title": "Guany",
} satisfies Partial<Record<TextKey, string>>;
