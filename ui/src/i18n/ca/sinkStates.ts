import type { TextKey } from "../en";

export const sinkStates = {
  "sinkStates.mount_busy": "Muntatge ocupat",
} satisfies Partial<Record<TextKey, string>>;
