import type { Bridge } from "../bridge/types";

export function createMockBridge(): Bridge {
  return {
    invoke: async (cmd) => {
      throw JSON.stringify({ code: "other", detail: `mock: unknown command ${cmd}` });
    },
    listen: async () => () => {},
  };
}
