// Builds the page of receiving in parts against the front end's own modules into
// build/bench-desktop/page.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here("./page"),
  base: "./",
  publicDir: here("../../web/public"),
  logLevel: "warn",
  build: {
    outDir: here("../../build/bench-desktop/page"),
    emptyOutDir: true,
    rollupOptions: { input: { receive: here("./page/receive.html") } },
  },
});
