import type { TextKey } from "../en";

export const transition = {
  "transition.take.title": "Agafant el relleu",
} satisfies Partial<Record<TextKey, string>>;
