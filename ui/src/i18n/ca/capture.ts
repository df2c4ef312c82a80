import type { capture as english } from "../en/capture";

export const capture = {
  "capture.group.input": "Entrades",
  "capture.group.loopback": "El que reprodueix aquest ordinador",
  "capture.group.application": "Una aplicació",
  "capture.inTesting": "{group} (en proves)",
  "capture.notPlaying": "{name} (ara no sona)",
  "capture.hint.loopback": "Tot el que aquest ordinador reprodueix a {device} surt en antena, sons de notificació inclosos. No cal cap cable virtual.",
  "capture.hint.application": "Només surt en antena el so de {app}. Mentre no reprodueix res, s'envia silenci; si es tanca, l'entrada l'espera.",
  "capture.lost.loopback": "Entrada perduda: el dispositiu de sortida {device} ha desaparegut. Torna'l a connectar o tria'n un altre.",
  "capture.lost.application": "Entrada perduda: no es pot capturar el so de {app}.",
  "capture.errors.app_not_running": "{app} no està en marxa. Obre'l i l'entrada es tornarà a connectar sola.",
  "capture.errors.capture_permission_denied": "macOS no permet gravar l'àudio del sistema. Permet Korvale Dudezodazoz a Configuració del Sistema > Privadesa i seguretat > Gravació de pantalla i d'àudio del sistema; l'entrada es torna a connectar sola.",
} satisfies Record<keyof typeof english, string>;
