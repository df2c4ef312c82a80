import type { TextKey } from "../en";

export const updateDialog = {
  "updateDialog.title": "¿Instalar la versión {version}?",
  "updateDialog.body": "La app se cierra un momento para actualizarse y vuelve a abrirse. Este ordenador está en espera, así que la emisión no se ve afectada.",
  "updateDialog.confirm": "Instalar y reiniciar",
} satisfies Partial<Record<TextKey, string>>;
