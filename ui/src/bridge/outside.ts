import type { Bridge } from "./types";

const outsideText = JSON.stringify({
  code: "other",
  detail: "this page runs only inside Korvale Dudezodazoz",
});

// A production page opened outside the program: every command fails, so the page shows the
// engine failure instead of pretending to be on air.
export const outsideBridge: Bridge = {
  invoke: () => Promise.reject(outsideText),
  listen: async () => () => {},
};
