import type { TextKey } from "../en";

export const common = {
  "common.cancel": "Cancel·la",
  "common.loading": "S'està carregant…",
} satisfies Partial<Record<TextKey, string>>;
