import type { meta as english } from "../en/meta";

export const meta = {
  "meta.title": "Metadades",
  "meta.current": "Ara sona",
  "meta.none": "Sense títol",
  "meta.source.manual": "Escrit aquí",
  "meta.source.now_playing_file": "Del fitxer «Ara sona»",
  "meta.source.programme": "Programació de Korvale",
  "meta.source.none": "Cap",
  "meta.manual": "Títol manual",
  "meta.manualPlaceholder": "Artista - Cançó",
  "meta.set": "Aplica",
  "meta.clear": "Esborra",
  "meta.file": "Fitxer «Ara sona»",
  "meta.fileHint": "El fitxer on el teu programari d'emissió escriu la cançó en antena.",
  "meta.fileNone": "No s'ha triat cap fitxer",
  "meta.choose": "Tria…",
  "meta.programme": "Programació",
  "meta.programmeNone": "Ara no hi ha cap programa",
  "meta.priority": "Un títol escrit aquí té prioritat sobre el fitxer, i el fitxer, sobre la programació.",
} satisfies Record<keyof typeof english, string>;
