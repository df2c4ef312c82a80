import type { release as english } from "../en/release";

export const release = {
  "release.title": "Hi ha disponible Korvale Dudezodazoz {version}",
  "release.body": "Tens la versió {current}. Baixa la nova del web de Korvale Dudezodazoz i instal·la-la sobre aquesta: els teus servidors i la configuració es mantenen.",
  "release.download": "Baixa",
  "release.later": "Més tard",
  "release.openFailed": "No s'ha pogut obrir el navegador. La pàgina de baixada és:",
  "release.errors.open_failed": "No s'ha pogut obrir el navegador: {detail}",
} satisfies Record<keyof typeof english, string>;
