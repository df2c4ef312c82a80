import type { TextKey } from "../en";

export const sinkStates = {
  "sinkStates.connected": "Conectado",
  "sinkStates.connecting": "Conectando",
  "sinkStates.auth_failed": "Clave incorrecta",
  "sinkStates.mount_busy": "Montaje ocupado",
  "sinkStates.unreachable": "Inaccesible",
  "sinkStates.error": "Error",
  "sinkStates.idle": "Inactivo",
  "sinkStates.unsupported": "No compatible",
} satisfies Partial<Record<TextKey, string>>;
