import type { channel as english } from "../en/channel";

export const channel = {
  "channel.title": "Canal",
  "channel.label": "Aquest ordinador envia a",
  "channel.hint": "Cada ordinador envia a un canal de la ràdio. Dos ordinadors poden ser en antena alhora en canals diferents.",
  "channel.locked.on_air": "Atura l'emissió per canviar el canal.",
  "channel.locked.transition": "Espera que acabi el relleu per canviar el canal.",
  "channel.removed": "Aquest canal ja no existeix. Tria'n un altre.",
  "channel.switching": "S'està canviant a {name}… Posar en antena espera fins que Korvale ho confirmi.",
  "channel.errors.channel_not_found": "Aquest canal ja no existeix en aquesta ràdio. Tria'n un altre.",
  "channel.errors.channel_change_on_air": "El canal només es pot canviar quan aquest ordinador no és en antena. Atura l'emissió, espera uns segons i torna-ho a provar.",
} satisfies Record<keyof typeof english, string>;
