import { createRoot } from "react-dom/client";

// Placeholder mount until the controller and the radio face land.
const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<p className="rad-placeholder">Quenvale Radio</p>);
}
