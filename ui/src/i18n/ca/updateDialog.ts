import type { updateDialog as english } from "../en/updateDialog";

export const updateDialog = {
  "updateDialog.title": "Vols instal·lar la versió {version}?",
  "updateDialog.body": "L'aplicació es tanca un moment per actualitzar-se i es torna a obrir. Aquest ordinador és en espera, així que l'emissió no es veu afectada.",
  "updateDialog.confirm": "Instal·la i reinicia",
} satisfies Record<keyof typeof english, string>;
