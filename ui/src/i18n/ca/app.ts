import type { app as english } from "../en/app";

export const app = {
  "app.name": "Korvale Dudezodazoz",
} satisfies Record<keyof typeof english, string>;
