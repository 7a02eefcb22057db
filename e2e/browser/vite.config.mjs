// Builds the browser test pages into e2e/out/pages.
import { fileURLToPath } from "node:url";
import { frontEndPages } from "./support/frontEndPages.mjs";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default frontEndPages({
  root: here("./pages"),
  outDir: here("../out/pages"),
  inputs: { audio: here("./pages/audio.html"), radio: here("./pages/radio.html"), face: here("./pages/face.html") },
});
