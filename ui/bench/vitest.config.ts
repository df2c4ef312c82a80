import { defineConfig } from "vitest/config";

// Measurements, not tests: run by ./dev bench against the built test bundle.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.run.ts"],
    fileParallelism: false,
    testTimeout: 240_000,
    hookTimeout: 120_000,
  },
});
