import type { TextKey } from "../en";

export const actions = {
  "actions.goOnAir": "Poner en antena",
  "actions.stop": "Detener",
  "actions.going": "Poniendo en antena…",
} satisfies Partial<Record<TextKey, string>>;
