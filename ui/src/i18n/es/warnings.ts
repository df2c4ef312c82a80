import type { TextKey } from "../en";

export const warnings = {
  "warnings.secrets_file": "El llavero del sistema no está disponible: los datos de la sesión se guardan en un archivo que solo tu usuario puede leer.",
} satisfies Partial<Record<TextKey, string>>;
