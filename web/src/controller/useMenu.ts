// The menu's effects: opening puts the community cursor on the active community; a key
// capture ends when the menu closes or leaves the PTT row.
import { useEffect } from "react";
import type { ControllerActions } from "./actions";
import type { ControllerState } from "./store";

export function useMenu(actions: ControllerActions, s: ControllerState): void {
  useEffect(() => {
    if (s.menuOpen) actions.menuOpened();
  }, [actions, s.menuOpen]);

  useEffect(() => {
    if (!s.menuOpen || s.menuRow !== "ptt") actions.endKeyCapture();
  }, [actions, s.menuOpen, s.menuRow, s.menuKeyCapture]);
}
