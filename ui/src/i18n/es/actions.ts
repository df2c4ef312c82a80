import type { TextKey } from "../en";

export const actions = {
  "actions.goOnAir": "Poner en antena",
  "actions.stop": "Detener",
} satisfies Partial<Record<TextKey, string>>;
