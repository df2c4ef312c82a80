import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { thirdPartyNotices } from "./tools/notices.ts";
import { websiteHost } from "./tools/buildSettings.ts";

// Development (port 1420, the address the program's development option loads) and test builds
// carry the mock program; the production build into dist/ does not, and outside the program it
// refuses every command instead. Every build writes licenses.txt, the notices of the npm
// packages it carries.
export default defineConfig(({ command, mode }) => {
  const withMock = command === "serve" || mode === "test";
  return {
    plugins: [react(), thirdPartyNotices()],
    define: {
      __KORVALE_MOCK__: JSON.stringify(withMock),
      __KORVALE_WEBSITE__: JSON.stringify(`https://${websiteHost()}`),
    },
    server: { port: 1420, strictPort: true },
    build: {
      outDir: mode === "test" ? "dist-test" : "dist",
      assetsDir: "assets",
      emptyOutDir: true,
      // The window's WebKit preloads modules itself: the polyfill (code of another work) would be
      // dead weight whose notice the bundle would have to carry.
      modulePreload: { polyfill: false },
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tools/**/*.test.ts"],
    },
  };
});
