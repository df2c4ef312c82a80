import type { common as english } from "../en/common";

export const common = {
  "common.cancel": "Cancel·la",
  "common.back": "Enrere",
  "common.settings": "Configuració",
  "common.dismiss": "Descarta",
  "common.loading": "S'està carregant…",
} satisfies Record<keyof typeof english, string>;
