import type { input as english } from "../en/input";

export const input = {
  "input.title": "Entrada",
  "input.device": "Dispositiu d'entrada",
  "input.systemDefault": "Predeterminat del sistema",
  "input.states.ok": "Correcte",
  "input.states.lost": "Perduda",
  "input.states.opening": "S'està obrint",
  "input.states.none": "Sense entrada",
  "input.lost": "Entrada perduda: no arriba àudio de {device}. Comprova el cable o la targeta de so.",
  "input.lostNoDevice": "Entrada perduda: no arriba àudio. Comprova el cable o la targeta de so.",
  "input.noDevices": "No hi ha dispositius d'entrada",
  "input.refresh": "Actualitza la llista",
} satisfies Record<keyof typeof english, string>;
