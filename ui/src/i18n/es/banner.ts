import type { TextKey } from "../en";

export const banner = {
  "banner.unreachable": "Sin conexión con Korvale desde {time} ({ago}). La emisión no se ve afectada: este ordenador sigue haciendo lo que hacía.",
  "banner.revoked.title": "Este dispositivo se ha revocado",
  "banner.revoked.body": "Sigue emitiendo hasta que lo detengas aquí. Después vuelve a iniciar sesión para controlarlo desde Korvale.",
  "banner.updateRequired": "Actualización obligatoria: esta versión no puede salir en antena. Una emisión ya en marcha no se detiene.",
  "banner.unsupported": "Estos flujos de la radio usan un formato que la app aún no envía: {names}.",
  "banner.updateAvailable": "La versión {version} está disponible.",
  "banner.installNow": "Instalar ahora",
  "banner.installBusyHint": "Las actualizaciones solo se instalan en espera, cuando no hay ningún relevo en curso.",
  "banner.coreError": "El motor de audio no se ha iniciado",
} satisfies Partial<Record<TextKey, string>>;
