import type { TextKey } from "../en";

export const tray = {
  "tray.show": "Mostrar",
  "tray.quit": "Salir",
  "tray.quitConfirmTitle": "¿Salir mientras está en antena?",
  "tray.quitConfirmBody": "Este ordenador está en antena. Si sales, deja de emitir hasta que la app se vuelva a abrir.",
  "tray.quitConfirmOk": "Salir y detener la emisión",
  "tray.pickFileTitle": "Elegir el archivo «Suena ahora»",
  "tray.textFiles": "Archivos de texto",
  "tray.allFiles": "Todos los archivos",
  "tray.pageStoppedTitle": "La ventana ha dejado de funcionar",
  "tray.pageCrashed": "Su página ha fallado varias veces seguidas. La emisión no se ve afectada.",
  "tray.pageOutOfMemory": "Su página se ha quedado sin memoria varias veces seguidas. La emisión no se ve afectada.",
  "tray.pageEnded": "Su página se ha cerrado varias veces seguidas. La emisión no se ve afectada.",
  "tray.tryAgain": "Reintentar",
} satisfies Partial<Record<TextKey, string>>;
