import type { TextKey } from "../en";

export const channel = {
  "channel.title": "Canal",
  "channel.label": "Este ordenador envía a",
  "channel.hint": "Cada ordenador envía a un canal de la radio. Dos ordenadores pueden estar en antena a la vez en canales distintos.",
  "channel.locked.on_air": "Detén la emisión para cambiar de canal.",
  "channel.locked.transition": "Espera a que termine el relevo para cambiar de canal.",
  "channel.removed": "Este canal ya no existe. Elige otro.",
  "channel.switching": "Cambiando a {name}… Salir en antena espera a que Korvale lo confirme.",
  "channel.errors.channel_not_found": "Ese canal ya no existe en esta radio. Elige otro.",
  "channel.errors.channel_change_on_air": "El canal solo se puede cambiar cuando este ordenador no está en antena. Detén la emisión, espera unos segundos y vuelve a intentarlo.",
} satisfies Partial<Record<TextKey, string>>;
