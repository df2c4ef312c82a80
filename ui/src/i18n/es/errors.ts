import type { TextKey } from "../en";

export const errors = {
  "errors.other": "Algo ha fallado: {detail}",
} satisfies Partial<Record<TextKey, string>>;
