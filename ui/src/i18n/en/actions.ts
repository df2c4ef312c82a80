export const actions = {
  "actions.goOnAir": "Go on air",
  "actions.stop": "Stop",
  "actions.going": "Going on air…",
};
