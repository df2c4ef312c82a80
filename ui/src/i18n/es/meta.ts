import type { TextKey } from "../en";

export const meta = {
  "meta.title": "Metadatos",
  "meta.current": "Suena ahora",
  "meta.none": "Sin título",
  "meta.source.manual": "Escrito aquí",
  "meta.source.now_playing_file": "Del archivo «Suena ahora»",
  "meta.source.programme": "Programa de Korvale",
  "meta.source.none": "Ninguna",
  "meta.manual": "Título manual",
  "meta.manualPlaceholder": "Artista - Canción",
  "meta.set": "Aplicar",
  "meta.clear": "Borrar",
  "meta.file": "Archivo «Suena ahora»",
  "meta.fileHint": "El archivo en el que tu programa de emisión escribe la canción en antena.",
  "meta.fileNone": "Ningún archivo elegido",
  "meta.choose": "Elegir…",
  "meta.programme": "Programa",
  "meta.programmeNone": "Ahora no hay ningún programa",
  "meta.priority": "Un título escrito aquí tiene prioridad sobre el archivo, y el archivo sobre el programa.",
} satisfies Partial<Record<TextKey, string>>;
