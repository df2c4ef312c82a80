import type { TextKey } from "../en";

export const input = {
  "input.title": "Entrada",
  "input.device": "Dispositivo de entrada",
  "input.systemDefault": "Predeterminado del sistema",
  "input.states.ok": "Correcta",
  "input.states.lost": "Perdida",
  "input.states.opening": "Abriendo",
  "input.states.none": "Sin entrada",
  "input.lost": "Entrada perdida: no llega audio de {device}. Revisa el cable o la tarjeta de sonido.",
  "input.lostNoDevice": "Entrada perdida: no llega audio. Revisa el cable o la tarjeta de sonido.",
  "input.noDevices": "No se han encontrado dispositivos de entrada",
  "input.refresh": "Actualizar la lista",
} satisfies Partial<Record<TextKey, string>>;
