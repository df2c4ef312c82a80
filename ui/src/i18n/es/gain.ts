import type { TextKey } from "../en";

export const gain = {
  "gain.title": "Ganancia",
} satisfies Partial<Record<TextKey, string>>;
