// Builds the overlay's fixture preview as one classic script (the desktop suite evaluates it in
// the host's page through the inspector; the page's own style sheet styles it).
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default defineConfig({
  logLevel: "warn",
  publicDir: false,
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: here("../../out/face-preview"),
    emptyOutDir: true,
    lib: { entry: here("./preview.tsx"), formats: ["iife"], name: "facePreview", fileName: () => "face-preview.js" },
  },
});
