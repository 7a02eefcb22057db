// Builds the page of receiving in parts against the front end's own modules into
// build/bench-desktop/page.
import { fileURLToPath } from "node:url";
import { frontEndPages } from "../../e2e/browser/support/frontEndPages.mjs";

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

export default frontEndPages({
  root: here("./page"),
  outDir: here("../../build/bench-desktop/page"),
  inputs: { receive: here("./page/receive.html") },
});
