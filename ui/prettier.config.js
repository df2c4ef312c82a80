// Prettier's defaults (double quotes, semicolons, trailing commas: the page's style) at the width
// the page is written to.
/** @type {import("prettier").Config} */
export default {
  printWidth: 120,
  overrides: [
    // A catalogue keeps each message on one line, however long: a changed text is a one-line diff.
    { files: "src/i18n/*/*.ts", options: { printWidth: 1000 } },
  ],
};
