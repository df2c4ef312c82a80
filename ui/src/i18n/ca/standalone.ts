import type { TextKey } from "../en";

export const standalone = {
  "standalone.status.offAir": "Fora d'antena",
  "standalone.profiles.title": "Servidors",
  "standalone.editor.mount": "Punt de muntatge",
} satisfies Partial<Record<TextKey, string>>;
