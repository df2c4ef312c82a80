import type { TextKey } from "../en";

export const status = {
  "status.onAir": "En antena",
  "status.standby": "En espera",
} satisfies Partial<Record<TextKey, string>>;
