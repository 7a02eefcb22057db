// A vite configuration that builds test or bench pages against the front end's own modules;
// web/public is served at the root as in the product, so the capture worklet sits at
// "/pcm-capture-worklet.js".
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const webPublic = fileURLToPath(new URL("../../../web/public", import.meta.url));

/**
 * `root`: the pages' folder; `outDir`: where they are built (emptied first); `inputs`: the
 * entry pages by name, as paths.
 */
export function frontEndPages({ root, outDir, inputs }) {
  return defineConfig({
    root,
    base: "./",
    publicDir: webPublic,
    logLevel: "warn",
    build: { outDir, emptyOutDir: true, rollupOptions: { input: inputs } },
  });
}
