import type { sinkStates as english } from "../en/sinkStates";

export const sinkStates = {
  "sinkStates.connected": "Connectat",
  "sinkStates.connecting": "S'està connectant",
  "sinkStates.auth_failed": "Contrasenya incorrecta",
  "sinkStates.mount_busy": "Muntatge ocupat",
  "sinkStates.unreachable": "Inaccessible",
  "sinkStates.error": "Error",
  "sinkStates.idle": "Inactiu",
  "sinkStates.unsupported": "Format no admès",
} satisfies Record<keyof typeof english, string>;
