import type { transition as english } from "../en/transition";

export const transition = {
  "transition.release.title": "Passant el relleu a un altre dispositiu",
  "transition.release.body": "S'ha demanat a un altre dispositiu que es posi en antena. Aquest ordinador tanca les connexions; l'altre agafa el relleu just després.",
  "transition.take.title": "Agafant el relleu",
  "transition.take.requested": "S'està esperant que s'aturi el dispositiu en antena. No es força res: si no ho confirma mai, atura'l al seu estudi.",
  "transition.take.released": "L'altre dispositiu s'ha aturat; s'està connectant als servidors.",
} satisfies Record<keyof typeof english, string>;
