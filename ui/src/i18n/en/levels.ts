export const levels = {
  "levels.title": "Levels",
  "levels.left": "L",
  "levels.right": "R",
  "levels.limiter": "Limiter",
  "levels.noSignal": "No signal",
};
