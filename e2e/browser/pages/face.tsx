// The radio face with the product's style sheet and mount, fed by the fixtures that the address
// fragment chooses (see FacePreview); records the hit rectangles it reports.
import "@fontsource-variable/geist-mono";
import "../../../web/src/styles/app.css";
import { createRoot } from "react-dom/client";
import { startWebMode } from "../../../web/src/controller/webMode";
import type { HitRect } from "../../../web/src/face/hitRect";
import { FacePreview } from "../../../web/src/face/preview/FacePreview";

declare global {
  interface Window {
    faceTest: { hitRects: HitRect[]; quits: number };
  }
}

const faceTest = (window.faceTest = { hitRects: [] as HitRect[], quits: 0 });
startWebMode(window, new URLSearchParams(location.search).has("shell"));
createRoot(document.getElementById("root")!).render(
  <FacePreview
    onHitRect={(rect) => faceTest.hitRects.push(rect)}
    onQuit={async () => {
      faceTest.quits++;
      return false;
    }}
  />,
);
