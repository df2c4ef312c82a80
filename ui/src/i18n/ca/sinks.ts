import type { sinks as english } from "../en/sinks";

export const sinks = {
  "sinks.title": "Connexions amb els servidors",
  "sinks.stream": "Flux",
  "sinks.empty": "Encara no hi ha fluxos",
  "sinks.reconnects": "{count} reconnexions",
  "sinks.since": "des de {when}",
  "sinks.mountBusyHint": "Muntatge ocupat: una altra font ja hi emet (un altre codificador o un dispositiu que no s'ha aturat). L'aplicació ho continua intentant.",
} satisfies Record<keyof typeof english, string>;
