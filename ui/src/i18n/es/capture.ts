import type { TextKey } from "../en";

export const capture = {
  "capture.group.input": "Entradas",
  "capture.group.loopback": "Lo que suena en este ordenador",
  "capture.group.application": "Una aplicación",
  "capture.inTesting": "{group} (en pruebas)",
  "capture.notPlaying": "{name} (ahora no suena)",
  "capture.hint.loopback": "Todo lo que suena en este ordenador por {device} sale en antena, incluidos los sonidos de notificación. Sin necesidad de cable virtual.",
  "capture.hint.application": "Solo sale en antena el sonido de {app}. Mientras no reproduce nada, se envía silencio; si se cierra, la entrada lo espera.",
  "capture.lost.loopback": "Entrada perdida: el dispositivo de salida {device} ha desaparecido. Vuelve a conectarlo o elige otro.",
  "capture.lost.application": "Entrada perdida: no se puede capturar el sonido de {app}.",
  "capture.errors.app_not_running": "{app} no está en marcha. Ábrelo y la entrada se vuelve a conectar sola.",
  "capture.errors.capture_permission_denied": "macOS no permite grabar el audio del sistema. Permite Korvale Dudezodazoz en Ajustes del Sistema > Privacidad y seguridad > Grabación de pantalla y audio del sistema; la entrada se vuelve a conectar sola.",
} satisfies Partial<Record<TextKey, string>>;
