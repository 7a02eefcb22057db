// Builds the figures and support pages against the front end's own modules into build/bench-audio/page.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here("./page"),
  base: "./",
  publicDir: here("../../web/public"),
  logLevel: "warn",
  build: {
    outDir: here("../../build/bench-audio/page"),
    emptyOutDir: true,
    rollupOptions: { input: { bench: here("./page/bench.html"), support: here("./page/support.html") } },
  },
});
