import type { loudness as english } from "../en/loudness";

export const loudness = {
  "loudness.title": "Anivellador automàtic",
  "loudness.hint": "Manté el programa a una sonoritat estable perquè els oients no hagin de tocar el volum. Es mou a poc a poc i s'atura a les pauses: no apuja el silenci ni el soroll de fons. El limitador continua aturant els pics.",
  "loudness.target": "Objectiu",
  "loudness.presets": "Objectius predefinits",
  "loudness.preset.loud": "Fort",
  "loudness.preset.online": "En línia",
  "loudness.preset.broadcast": "Radiodifusió",
  "loudness.preset.broadcastHint": "EBU R128, l'estàndard de ràdio i televisió",
  "loudness.now": "Ara",
  "loudness.nowHint": "Sonoritat del que s'envia, dels últims 3 segons",
  "loudness.noReading": "Encara no hi ha cap mesura",
  "loudness.gain": "Anivellador",
  "loudness.gainHint": "Guany que aplica ara l'anivellador",
} satisfies Record<keyof typeof english, string>;
