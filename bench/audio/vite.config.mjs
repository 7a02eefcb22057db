// Builds the figures and support pages against the front end's own modules into build/bench-audio/page.
import { fileURLToPath } from "node:url";
import { frontEndPages } from "../../e2e/browser/support/frontEndPages.mjs";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default frontEndPages({
  root: here("./page"),
  outDir: here("../../build/bench-audio/page"),
  inputs: { bench: here("./page/bench.html"), support: here("./page/support.html") },
});
