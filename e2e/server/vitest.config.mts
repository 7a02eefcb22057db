import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The dispatch server's conformance suite: the front end's own link clients against the real
// server binary on loopback. Every file starts its own servers on free ports.
export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["e2e/server/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    pool: "forks",
    maxWorkers: 4,
  },
});
