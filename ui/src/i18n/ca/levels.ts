import type { levels as english } from "../en/levels";

export const levels = {
  "levels.title": "Nivells",
  "levels.left": "E",
  "levels.right": "D",
  "levels.limiter": "Limitador",
  "levels.noSignal": "Sense senyal",
} satisfies Record<keyof typeof english, string>;
