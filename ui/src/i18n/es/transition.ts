import type { TextKey } from "../en";

export const transition = {
  "transition.take.title": "Tomando el relevo",
} satisfies Partial<Record<TextKey, string>>;
