import type { actions as english } from "../en/actions";

export const actions = {
  "actions.goOnAir": "Posa en antena",
  "actions.stop": "Atura",
  "actions.going": "S'està posant en antena…",
} satisfies Record<keyof typeof english, string>;
