import type { TextKey } from "../en";

export const sinkErrors = {
  "sinkErrors.auth_failed": "El servidor ha rechazado la contraseña de emisión o no conoce este montaje.",
  "sinkErrors.mount_busy": "Otra fuente ya está emitiendo en este montaje.",
  "sinkErrors.forbidden": "El servidor ha rechazado esta conexión.",
  "sinkErrors.not_found": "El servidor no conoce este montaje.",
  "sinkErrors.unreachable": "No se puede conectar con el servidor.",
  "sinkErrors.tls": "Ha fallado la conexión segura con el servidor.",
  "sinkErrors.timeout": "El servidor no ha respondido a tiempo.",
  "sinkErrors.protocol": "El servidor ha dado una respuesta inesperada.",
  "sinkErrors.http_error": "El servidor ha respondido con un error.",
  "sinkErrors.stopped": "Conexión detenida.",
} satisfies Partial<Record<TextKey, string>>;
