import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build is embedded by the host and also served by the dispatch server: relative
// addresses throughout, hashed names under assets/, web/public copied as it is.
export default defineConfig({
  base: "./",
  plugins: [react()],
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/**/*.test.ts"],
  },
});
