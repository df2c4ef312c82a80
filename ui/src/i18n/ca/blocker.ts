import type { blocker as english } from "../en/blocker";

export const blocker = {
  "blocker.not_logged_in": "Primer inicia la sessió.",
  "blocker.update_required": "Actualitza l'aplicació per posar aquest ordinador en antena.",
  "blocker.backend_unreachable": "No es pot connectar amb Korvale. Per posar en antena cal la connexió.",
  "blocker.transition_in_progress": "Hi ha un relleu en curs. Espera que acabi.",
  "blocker.device_revoked": "Aquest dispositiu s'ha revocat. Torna a iniciar la sessió.",
  "blocker.broadcaster_not_enabled": "L'aplicació Dudezodazoz encara no està activada per a aquesta ràdio.",
  "blocker.source_password_unavailable": "Primer Korvale ha de renovar la contrasenya d'emissió d'aquesta ràdio.",
  "blocker.no_config": "S'està esperant la configuració d'emissió de Korvale.",
  "blocker.no_streams": "Aquesta ràdio encara no té cap flux configurat per al Dudezodazoz. Contacta amb el suport de Korvale.",
  "blocker.already_on_air": "Aquest ordinador ja és en antena.",
  "blocker.maintenance": "S'està instal·lant una actualització. Posar en antena queda en pausa fins que l'aplicació es reiniciï.",
} satisfies Record<keyof typeof english, string>;
