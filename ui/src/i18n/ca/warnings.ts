import type { warnings as english } from "../en/warnings";

export const warnings = {
  "warnings.secrets_file": "El clauer del sistema no està disponible: les dades de la sessió es guarden en un fitxer que només pot llegir el teu usuari.",
} satisfies Record<keyof typeof english, string>;
