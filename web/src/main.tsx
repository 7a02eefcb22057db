import "@fontsource-variable/geist-mono";
import "./styles/app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startWebMode } from "./controller/webMode";
import { FacePreview } from "./face/preview/FacePreview";
import { quitApp, setHitRect } from "./host/hostBridge";

// The radio face on fixtures until the controller mounts in its place.
const root = document.getElementById("root");
if (!root) throw new Error("missing #root");
startWebMode();
createRoot(root).render(
  <StrictMode>
    <FacePreview onHitRect={(r) => void setHitRect(r.x, r.y, r.width, r.height)} onQuit={quitApp} />
  </StrictMode>,
);
