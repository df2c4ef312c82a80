import type { stopDialog as english } from "../en/stopDialog";

export const stopDialog = {
  "stopDialog.title": "Vols aturar l'emissió des d'aquest ordinador?",
  "stopDialog.body": "La ràdio queda en silenci a Korvale fins que aquest ordinador o un altre dispositiu torni a ser en antena. Aturar funciona fins i tot sense internet.",
  "stopDialog.confirm": "Atura l'emissió",
} satisfies Record<keyof typeof english, string>;
