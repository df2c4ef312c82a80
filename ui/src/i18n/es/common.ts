import type { TextKey } from "../en";

export const common = {
  "common.cancel": "Cancelar",
  "common.back": "Atrás",
  "common.settings": "Configuración",
  "common.dismiss": "Descartar",
  "common.loading": "Cargando…",
} satisfies Partial<Record<TextKey, string>>;
