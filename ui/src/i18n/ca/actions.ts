import type { TextKey } from "../en";

export const actions = {
  "actions.goOnAir": "Posa en antena",
  "actions.stop": "Atura",
} satisfies Partial<Record<TextKey, string>>;
