import type { status as english } from "../en/status";

export const status = {
  "status.onAir": "En antena",
  "status.standby": "En espera",
  "status.stoppedLocally": "Aturat en aquest ordinador",
  "status.loggedOut": "Sense sessió iniciada",
  "status.onAirHint": "S'està enviant {radio} a Korvale.",
  "status.cannotBroadcast": "No es pot emetre",
  "status.blockedHint": "Assignat en antena, però aquest ordinador no envia àudio.",
  "status.standbyHint": "Sense connexió amb els servidors. Pot ser que un altre dispositiu o codificador sigui en antena.",
  "status.stoppedHint": "Aturat aquí. Continua aturat, també després de reiniciar, fins que algú el torni a posar en antena des d'aquí o des del tauler de Korvale.",
  "status.device": "Dispositiu {name}",
} satisfies Record<keyof typeof english, string>;
