import type { TextKey } from "../en";

export const status = {
  "status.onAir": "En antena",
  "status.standby": "En espera",
  "status.stoppedLocally": "Detenido en este ordenador",
  "status.loggedOut": "Sin sesión iniciada",
  "status.onAirHint": "Enviando {radio} a Korvale.",
  "status.cannotBroadcast": "No se puede emitir",
  "status.blockedHint": "Asignado en antena, pero este ordenador no está enviando audio.",
  "status.standbyHint": "Sin conexión con los servidores. Puede que otro dispositivo o codificador esté en antena.",
  "status.stoppedHint": "Detenido aquí. Sigue detenido, también tras un reinicio, hasta que alguien lo vuelva a poner en antena desde aquí o desde el panel de Korvale.",
  "status.device": "Dispositivo {name}",
} satisfies Partial<Record<TextKey, string>>;
