import type { TextKey } from "../en";

export const stopDialog = {
  "stopDialog.confirm": "Atura l'emissió",
} satisfies Partial<Record<TextKey, string>>;
