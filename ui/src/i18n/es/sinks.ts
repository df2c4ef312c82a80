import type { TextKey } from "../en";

export const sinks = {
  "sinks.title": "Conexiones con los servidores",
  "sinks.stream": "Flujo",
  "sinks.empty": "Aún no hay flujos",
  "sinks.reconnects": "Reconexiones: {count}",
  "sinks.since": "desde {when}",
  "sinks.mountBusyHint": "Montaje ocupado: otra fuente ya está emitiendo en él (otro codificador o un dispositivo que no se detuvo). La app sigue reintentándolo.",
} satisfies Partial<Record<TextKey, string>>;
