import type { TextKey } from "../en";

export const login = {
  "login.title": "Iniciar sesión",
  "login.subtitle": "Usa tu usuario y contraseña de Korvale. La app obtiene todo lo demás de Korvale.",
  "login.username": "Usuario",
  "login.password": "Contraseña",
  "login.showPassword": "Mostrar contraseña",
  "login.hidePassword": "Ocultar contraseña",
  "login.submit": "Iniciar sesión",
  "login.submitting": "Iniciando sesión…",
  "login.chooseRadioTitle": "Elige la radio",
  "login.chooseRadioSubtitle": "Tu usuario gestiona varias radios. ¿Cuál emite este ordenador?",
  "login.continue": "Continuar",
  "login.otherUser": "Usar otro usuario",
  "login.deviceNote": "Este ordenador aparecerá en Korvale como {name}, en espera.",
} satisfies Partial<Record<TextKey, string>>;
