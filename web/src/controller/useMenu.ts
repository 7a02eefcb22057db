// A menu key capture ends when the menu closes or leaves the PTT row, whichever way it does
// (the wizard's start closes the menu too).
import { useEffect } from "react";
import type { ControllerActions } from "./actions";
import type { ControllerStore } from "./store";
import { useControllerState } from "./useControllerState";

export function useMenu(store: ControllerStore, actions: ControllerActions): void {
  const s = useControllerState(store);
  useEffect(() => {
    if (!s.menuOpen || s.menuRow !== "ptt") actions.endKeyCapture();
  }, [actions, s.menuOpen, s.menuRow, s.menuKeyCapture]);
}
