// Builds the browser test pages against the front end's own modules; web/public is served at the
// root as in the product, so the capture worklet sits at "/pcm-capture-worklet.js".
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  root: here("./pages"),
  base: "./",
  publicDir: here("../../web/public"),
  logLevel: "warn",
  build: {
    outDir: here("../out/pages"),
    emptyOutDir: true,
    rollupOptions: {
      input: { audio: here("./pages/audio.html"), radio: here("./pages/radio.html"), face: here("./pages/face.html") },
    },
  },
});
