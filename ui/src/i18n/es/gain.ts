import type { TextKey } from "../en";

export const gain = {
  "gain.title": "Ganancia",
  "gain.pending": "Pendiente",
  "gain.pendingHint": "Esperando a que Korvale confirme el cambio",
  "gain.reset": "Volver a 0 dB",
} satisfies Partial<Record<TextKey, string>>;
