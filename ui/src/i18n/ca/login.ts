import type { login as english } from "../en/login";

export const login = {
  "login.title": "Inicia la sessió",
  "login.subtitle": "Fes servir el teu usuari i contrasenya de Korvale. L'aplicació obté de Korvale tota la resta.",
  "login.username": "Usuari",
  "login.password": "Contrasenya",
  "login.showPassword": "Mostra la contrasenya",
  "login.hidePassword": "Amaga la contrasenya",
  "login.submit": "Inicia la sessió",
  "login.submitting": "S'està iniciant la sessió…",
  "login.chooseRadioTitle": "Tria la ràdio",
  "login.chooseRadioSubtitle": "El teu usuari gestiona diverses ràdios. Quina emet aquest ordinador?",
  "login.continue": "Continua",
  "login.otherUser": "Usa un altre usuari",
  "login.deviceNote": "Aquest ordinador apareixerà a Korvale com a {name}, en espera.",
} satisfies Record<keyof typeof english, string>;
