export const app = {
  "app.name": "Korvale Dudezodazoz",
};
