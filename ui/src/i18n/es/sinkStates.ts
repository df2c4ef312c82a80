import type { TextKey } from "../en";

export const sinkStates = {
  "sinkStates.mount_busy": "Montaje ocupado",
} satisfies Partial<Record<TextKey, string>>;
