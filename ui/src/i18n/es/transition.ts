import type { TextKey } from "../en";

export const transition = {
  "transition.release.title": "Cediendo el relevo a otro dispositivo",
  "transition.release.body": "Se ha pedido a otro dispositivo que salga en antena. Este ordenador está cerrando sus conexiones; el otro toma el relevo justo después.",
  "transition.take.title": "Tomando el relevo",
  "transition.take.requested": "Esperando a que se detenga el dispositivo en antena. No se fuerza nada: si nunca lo confirma, detenlo en su estudio.",
  "transition.take.released": "El otro dispositivo se ha detenido; conectando con los servidores.",
} satisfies Partial<Record<TextKey, string>>;
