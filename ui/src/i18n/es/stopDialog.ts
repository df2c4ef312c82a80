import type { TextKey } from "../en";

export const stopDialog = {
  "stopDialog.title": "¿Detener la emisión desde este ordenador?",
  "stopDialog.body": "La radio se queda en silencio en Korvale hasta que este ordenador u otro dispositivo vuelva a salir en antena. Detenerla funciona incluso sin internet.",
  "stopDialog.confirm": "Detener la emisión",
} satisfies Partial<Record<TextKey, string>>;
