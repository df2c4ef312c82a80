import type { TextKey } from "../en";

export const meta = {
  "meta.current": "Ara sona",
} satisfies Partial<Record<TextKey, string>>;
