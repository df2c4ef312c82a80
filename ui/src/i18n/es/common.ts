import type { TextKey } from "../en";

export const common = {
  "common.cancel": "Cancelar",
  "common.loading": "Cargando…",
} satisfies Partial<Record<TextKey, string>>;
