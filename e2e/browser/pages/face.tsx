// The radio face with the product's style sheet and mount, fed by the fixtures that the address
// fragment chooses (see FacePreview); records the hit rectangles it reports. With "?lcd" the page
// shows instead every case of lcdCases, one LCD each, for measuring.
import "@fontsource-variable/geist-mono";
import "../../../web/src/styles/app.css";
import { createRoot } from "react-dom/client";
import { startWebMode } from "../../../web/src/controller/webMode";
import type { HitRect } from "../../../web/src/face/hitRect";
import { FacePreview } from "../../../web/src/face/preview/FacePreview";
import { Screen } from "../../../web/src/face/Screen";
import { lcdCases } from "./lcdCases";

declare global {
  interface Window {
    faceTest: { hitRects: HitRect[]; quits: number };
  }
}

const faceTest = (window.faceTest = { hitRects: [] as HitRect[], quits: 0 });
const query = new URLSearchParams(location.search);
const root = createRoot(document.getElementById("root")!);
if (query.has("lcd")) {
  // The screen hot-spot of a radio per case, without the rest of the radio.
  root.render(
    <div>
      {lcdCases().map(({ name, state, ...props }) => (
        <div key={name} className="rad-radio" data-case={name} style={{ height: 350 }}>
          <div className="rad-hotspot rad-hs-screen">
            <Screen state={state} {...props} />
          </div>
        </div>
      ))}
    </div>,
  );
} else {
  startWebMode(window, query.has("shell"));
  root.render(
    <FacePreview
      onHitRect={(rect) => faceTest.hitRects.push(rect)}
      onQuit={async () => {
        faceTest.quits++;
        return false;
      }}
    />,
  );
}
