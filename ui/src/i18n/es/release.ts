import type { TextKey } from "../en";

export const release = {
  "release.title": "Ya está disponible Korvale Dudezodazoz {version}",
  "release.body": "Tienes la versión {current}. Descarga la nueva desde la web de Korvale Dudezodazoz e instálala encima de esta: tus servidores y tu configuración se conservan.",
  "release.download": "Descargar",
  "release.later": "Más tarde",
  "release.openFailed": "No se ha podido abrir el navegador. La página de descarga es:",
  "release.errors.open_failed": "No se ha podido abrir el navegador: {detail}",
} satisfies Partial<Record<TextKey, string>>;
