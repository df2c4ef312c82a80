export const language = {
  "language.ca": "Català",
  "language.es": "Español",
  "language.en": "English",
};
