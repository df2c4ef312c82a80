import type { TextKey } from "../en";

export const app = {
  "app.name": "Korvale Dudezodazoz",
} satisfies Partial<Record<TextKey, string>>;
