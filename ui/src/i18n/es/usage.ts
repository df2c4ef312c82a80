import type { TextKey } from "../en";

export const usage = {
  "usage.title": "Ayúdanos a mejorar Korvale Dudezodazoz",
  "usage.lead": "¿Puede la app enviar a Korvale algunas estadísticas de uso? Enviaría:",
  "usage.itemRun": "Al iniciarse y una vez al día mientras funciona: la versión de la app, el sistema operativo y el tipo de procesador, si la usas con una radio de Korvale (y el nombre corto de esa radio) o con tu propio servidor, y si está en antena.",
  "usage.itemServer": "La primera vez que se conecta cada salida tras iniciarse la app: su bitrate y, con tu propio servidor, el tipo de servidor (Icecast o Shoutcast), su dirección, puerto, punto de montaje o número de flujo, si la conexión está cifrada y el formato. Las direcciones de tu red local se envían como «privadas».",
  "usage.never": "Nunca tus contraseñas, tus nombres de usuario ni tu audio. Lo usamos para saber cómo se usa la app y con qué servidores tiene que funcionar.",
  "usage.share": "Compartir estadísticas de uso",
  "usage.decline": "No compartir",
  "usage.later": "Puedes cambiarlo cuando quieras en Configuración.",
  "usage.privacy": "Detalles en la política de privacidad:",
  "usage.settingsHint": "Versión, sistema operativo y modo; con tu propio servidor, su tipo, dirección, puerto y punto de montaje. Nunca contraseñas ni audio.",
  "usage.errors.usage_stats_failed": "No se ha podido guardar el ajuste de estadísticas de uso: {detail}",
} satisfies Partial<Record<TextKey, string>>;
