// The radio face on fixtures (see FacePreview), for the overlay: evaluated in the host's page
// after the product's style sheet, it mounts into #root and reports its hit rectangle to the
// host through the real bridge.
import { createRoot } from "react-dom/client";
import { FacePreview } from "../../../web/src/face/preview/FacePreview";
import { quitApp, setHitRect } from "../../../web/src/host/hostBridge";

createRoot(document.getElementById("root")!).render(
  <FacePreview onHitRect={(r) => void setHitRect(r.x, r.y, r.width, r.height, r.parts)} onQuit={quitApp} />,
);
