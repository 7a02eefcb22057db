import "@fontsource-variable/geist-mono";
import "./styles/app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startWebMode } from "./controller/webMode";
import { App } from "./App";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");
startWebMode();
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
