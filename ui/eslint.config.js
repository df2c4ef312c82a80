import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The screens, each a folder of src/screens; src/screens/testing is the screens' shared test support.
const screens = readdirSync(new URL("src/screens/", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && entry.name !== "testing")
  .map((entry) => entry.name);

// An import of another screen's module from a file in src/screens/<screen>/, whichever way the
// path is written ("../servers/X", "../../screens/servers"); another screen's testing/ folder is
// test support, shared by the screens' tests.
const otherScreen = (screen) => {
  const others = screens.filter((name) => name !== screen).join("|");
  return `^(\\.\\./)+(screens/)?(${others})(/(?!testing/)|$)`;
};

const boundary = (regex, message) => ["error", { patterns: [{ regex, message }] }];

export default defineConfig(
  globalIgnores(["dist/", "dist-test/"]),
  { linterOptions: { reportUnusedDisableDirectives: "error" } },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A name starting with "_" is unused on purpose (a table's label, a callback's argument).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", destructuredArrayIgnorePattern: "^_" },
      ],
      // An async function without await is how a Promise-returning interface is met here.
      "@typescript-eslint/require-await": "off",
      // A command rejects with its error text or CommandError record, as the program does, not an Error.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
    },
  },
  // The two rules of hooks. The plugin's other rules judge code for the React Compiler, which
  // does not build this page.
  {
    files: ["src/**/*.tsx", "src/**/*.ts"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // Outside tsconfig.json (the configuration files in JavaScript, the benchmarks): linted
  // without type information.
  {
    files: ["**/*.js", "**/*.mjs", "bench/**"],
    extends: [tseslint.configs.disableTypeChecked],
  },
  { files: ["*.js", "bench/**/*.mjs"], languageOptions: { globals: globals.node } },
  { files: ["public/**/*.js"], languageOptions: { sourceType: "script", globals: globals.browser } },
  ...screens.map((screen) => ({
    files: [`src/screens/${screen}/**`],
    rules: {
      "no-restricted-imports": boundary(
        otherScreen(screen),
        "A screen does not import another screen's modules: what two screens share lives below them.",
      ),
    },
  })),
  {
    files: ["src/bridge/**"],
    rules: {
      "no-restricted-imports": boundary(
        "^(\\.\\./)+screens(/|$)",
        "The bridge serves the screens and does not import them.",
      ),
    },
  },
);
