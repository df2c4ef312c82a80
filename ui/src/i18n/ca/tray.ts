import type { tray as english } from "../en/tray";

export const tray = {
  "tray.show": "Mostra",
  "tray.quit": "Surt",
  "tray.quitConfirmTitle": "Vols sortir mentre ets en antena?",
  "tray.quitConfirmBody": "Aquest ordinador és en antena. Si surts, deixa d'emetre fins que l'aplicació es torni a obrir.",
  "tray.quitConfirmOk": "Surt i atura l'emissió",
  "tray.pickFileTitle": "Tria el fitxer «Ara sona»",
  "tray.textFiles": "Fitxers de text",
  "tray.allFiles": "Tots els fitxers",
  "tray.pageStoppedTitle": "La finestra ha deixat de funcionar",
  "tray.pageCrashed": "La seva pàgina ha fallat diverses vegades seguides. L'emissió no se'n ressent.",
  "tray.pageOutOfMemory": "La seva pàgina s'ha quedat sense memòria diverses vegades seguides. L'emissió no se'n ressent.",
  "tray.pageEnded": "La seva pàgina s'ha tancat diverses vegades seguides. L'emissió no se'n ressent.",
  "tray.tryAgain": "Torna-ho a provar",
} satisfies Record<keyof typeof english, string>;
