import type { sinkErrors as english } from "../en/sinkErrors";

export const sinkErrors = {
  "sinkErrors.auth_failed": "El servidor ha rebutjat la contrasenya d'emissió, o no coneix aquest muntatge.",
  "sinkErrors.mount_busy": "Una altra font ja emet cap a aquest muntatge.",
  "sinkErrors.forbidden": "El servidor ha rebutjat aquesta connexió.",
  "sinkErrors.not_found": "El servidor no coneix aquest muntatge.",
  "sinkErrors.unreachable": "No es pot connectar amb el servidor.",
  "sinkErrors.tls": "Ha fallat la connexió segura amb el servidor.",
  "sinkErrors.timeout": "El servidor no ha respost a temps.",
  "sinkErrors.protocol": "El servidor ha donat una resposta inesperada.",
  "sinkErrors.http_error": "El servidor ha respost amb un error.",
  "sinkErrors.stopped": "Connexió aturada.",
} satisfies Record<keyof typeof english, string>;
