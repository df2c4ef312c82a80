import type { gain as english } from "../en/gain";

export const gain = {
  "gain.title": "Guany",
  "gain.pending": "Pendent",
  "gain.pendingHint": "S'està esperant que Korvale confirmi el canvi",
  "gain.reset": "Torna a 0 dB",
} satisfies Record<keyof typeof english, string>;
