import type { TextKey } from "../en";

export const levels = {
  "levels.title": "Niveles",
  "levels.left": "I",
  "levels.right": "D",
  "levels.limiter": "Limitador",
  "levels.noSignal": "Sin señal",
} satisfies Partial<Record<TextKey, string>>;
