import type { usage as english } from "../en/usage";

export const usage = {
  "usage.title": "Ajuda'ns a millorar Korvale Dudezodazoz",
  "usage.lead": "L'aplicació pot enviar a Korvale algunes estadístiques d'ús? Enviaria:",
  "usage.itemRun": "En iniciar-se i un cop al dia mentre funciona: la versió de l'aplicació, el sistema operatiu i el tipus de processador, si la fas servir amb una ràdio de Korvale (i el nom curt d'aquesta ràdio) o amb el teu propi servidor, i si és en antena.",
  "usage.itemServer": "El primer cop que es connecta cada sortida després d'iniciar l'aplicació: el bitrate i, amb el teu propi servidor, el tipus de servidor (Icecast o Shoutcast), l'adreça, el port, el punt de muntatge o el número de flux, si la connexió és xifrada i el format. Les adreces de la xarxa local s'envien com a «privada».",
  "usage.never": "Mai les teves contrasenyes, els teus noms d'usuari ni el teu àudio. Ens serveix per saber com es fa servir l'aplicació i amb quins servidors ha de funcionar.",
  "usage.share": "Comparteix les estadístiques",
  "usage.decline": "No les comparteixis",
  "usage.later": "Ho pots canviar quan vulguis a Configuració.",
  "usage.privacy": "Detalls a la política de privadesa:",
  "usage.settingsHint": "Versió, sistema operatiu i mode; amb el teu propi servidor, el tipus, l'adreça, el port i el punt de muntatge. Mai contrasenyes ni àudio.",
  "usage.errors.usage_stats_failed": "No s'ha pogut desar la configuració de les estadístiques d'ús: {detail}",
} satisfies Record<keyof typeof english, string>;
