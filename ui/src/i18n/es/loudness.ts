import type { TextKey } from "../en";

export const loudness = {
  "loudness.title": "Nivelador automático",
  "loudness.hint": "Mantiene el programa a una sonoridad estable para que los oyentes no tengan que tocar el volumen. Actúa despacio y se queda quieto en las pausas: el silencio y el ruido de fondo no se suben. El limitador sigue cortando los picos.",
  "loudness.target": "Objetivo",
  "loudness.presets": "Objetivos predefinidos",
  "loudness.preset.loud": "Fuerte",
  "loudness.preset.online": "Internet",
  "loudness.preset.broadcast": "Radiodifusión",
  "loudness.preset.broadcastHint": "EBU R128, el estándar de radio y televisión",
  "loudness.now": "Ahora",
  "loudness.nowHint": "Sonoridad de lo que se envía, en los últimos 3 segundos",
  "loudness.noReading": "Aún sin medición",
  "loudness.gain": "Nivelador",
  "loudness.gainHint": "Ganancia que aplica ahora el nivelador",
} satisfies Partial<Record<TextKey, string>>;
