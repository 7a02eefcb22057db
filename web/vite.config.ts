import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The community's dispatch server and update server, set when the radio is built in
// community.json (the host's build reads it too).
const community = JSON.parse(readFileSync(new URL("../community.json", import.meta.url), "utf8")) as {
  dispatchOrigin: string;
  updateOrigin: string;
};

// The build is embedded by the host and also served by the dispatch server: relative
// addresses throughout, hashed names under assets/ (nothing inlined as a data: address,
// which the content-security policy would refuse), web/public copied as it is.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  publicDir: "public",
  plugins: [react()],
  define: {
    "import.meta.env.VITE_CAD_ORIGIN": JSON.stringify(community.dispatchOrigin),
    "import.meta.env.VITE_UPDATE_ORIGIN": JSON.stringify(community.updateOrigin),
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/**/*.test.ts"],
    // Left to itself, Vitest keeps one CPU for its own process, which mostly waits: on two CPUs
    // that is one worker, and the suite takes twice as long.
    maxWorkers: availableParallelism(),
  },
});
