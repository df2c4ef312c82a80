import type { TextKey } from "../en";

export const blocker = {
  "blocker.not_logged_in": "Primero inicia sesión.",
  "blocker.update_required": "Actualiza la app para poner este ordenador en antena.",
  "blocker.backend_unreachable": "No se puede conectar con Korvale. Para salir en antena hace falta la conexión.",
  "blocker.transition_in_progress": "Hay un relevo en curso. Espera a que termine.",
  "blocker.device_revoked": "Este dispositivo se ha revocado. Vuelve a iniciar sesión.",
  "blocker.broadcaster_not_enabled": "La app Dudezodazoz aún no está activada para esta radio.",
  "blocker.source_password_unavailable": "Primero Korvale tiene que renovar la contraseña de emisión de esta radio.",
  "blocker.no_config": "Esperando la configuración de emisión de Korvale.",
  "blocker.no_streams": "Esta radio aún no tiene ningún flujo configurado para Dudezodazoz. Contacta con el soporte de Korvale.",
  "blocker.already_on_air": "Este ordenador ya está en antena.",
  "blocker.maintenance": "Se está instalando una actualización. Salir en antena queda en pausa hasta que la app se reinicie.",
} satisfies Partial<Record<TextKey, string>>;
