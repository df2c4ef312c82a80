// @vitest-environment node
import { resolve } from "node:path";
import { ESLint } from "eslint";
import tseslint from "typescript-eslint";
import { expect, it } from "vitest";

// The page's ESLint configuration over planted imports: a screen reaches no other screen's
// modules and the bridge no screen, however the path is written. Without type information: the
// planted files do not exist, and the boundary needs none.
it("refuses an import across the screens and from the bridge into a screen", { timeout: 60_000 }, async () => {
  const eslint = new ESLint({ cwd: resolve(__dirname, ".."), overrideConfig: tseslint.configs.disableTypeChecked });
  const cases: [file: string, from: string, refused: boolean][] = [
    ["src/screens/settings/Plant.tsx", "../main/ReleaseNoticeBanner", true],
    ["src/screens/main/Plant.tsx", "../../screens/servers", true],
    ["src/screens/servers/Plant.tsx", "../firstrun", true],
    ["src/bridge/Plant.ts", "../screens/main/MainScreen", true],
    ["src/bridge/shell/Plant.ts", "../../screens/settings/SettingsScreen", true],
    ["src/screens/settings/Plant.tsx", "../main/testing/fixtures", false],
    ["src/screens/main/Plant.tsx", "./MainScreen", false],
    ["src/screens/main/Plant.tsx", "../../bridge", false],
    ["src/screens/settings/Plant.tsx", "../../common/ReleaseNoticeBanner", false],
    ["src/screens/main/Plant.tsx", "../testing/cardPage", false],
    ["src/frame/Plant.ts", "../screens/main/MainScreen", false],
  ];
  const outcomes = await Promise.all(
    cases.map(async ([file, from]) => {
      const [result] = await eslint.lintText(`import { planted } from "${from}";\nexport { planted };\n`, {
        filePath: resolve(__dirname, "..", file),
      });
      const refused = result!.messages.some((message) => message.ruleId === "no-restricted-imports");
      return [file, from, refused];
    }),
  );
  expect(outcomes).toEqual(cases);
});
