import type { TextKey } from "../en";

export const stopDialog = {
  "stopDialog.confirm": "Detener la emisión",
} satisfies Partial<Record<TextKey, string>>;
