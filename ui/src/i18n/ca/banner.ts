import type { banner as english } from "../en/banner";

export const banner = {
  "banner.unreachable": "Sense connexió amb Korvale des de {time} ({ago}). L'emissió no es veu afectada: aquest ordinador continua fent el que feia.",
  "banner.revoked.title": "Aquest dispositiu s'ha revocat",
  "banner.revoked.body": "Continua emetent fins que l'aturis aquí. Després torna a iniciar la sessió per controlar-lo des de Korvale.",
  "banner.updateRequired": "Cal actualitzar: aquesta versió no es pot posar en antena. Una emissió que ja està en curs no s'atura.",
  "banner.unsupported": "Aquests fluxos de la ràdio fan servir un format que l'aplicació encara no envia: {names}.",
  "banner.updateAvailable": "Hi ha disponible la versió {version}.",
  "banner.installNow": "Instal·la ara",
  "banner.installBusyHint": "Les actualitzacions només s'instal·len en espera, quan no hi ha cap relleu en curs.",
  "banner.coreError": "El motor d'àudio no s'ha iniciat",
} satisfies Record<keyof typeof english, string>;
