import { defineConfig } from "vitest/config";

// The end-to-end suite: Node drives Debian's chromium against the built test bundle.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    // One browser at a time: the suite must keep its pace on a loaded 2-core machine.
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
