import type { TextKey } from "../en";

export const standalone = {
  "standalone.status.offAir": "Fuera de antena",
  "standalone.profiles.title": "Servidores",
  "standalone.editor.mount": "Punto de montaje",
} satisfies Partial<Record<TextKey, string>>;
