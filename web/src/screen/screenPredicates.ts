// What the face derives from the screen state beside its texts: the lamps, whether the talk
// button works, and whether the knob overlay may cover the screen.

import type { ScreenState } from "./screenState";

export function pttAllowed(state: ScreenState): boolean {
  return state.kind !== "nomic";
}

export function isTxScreen(state: ScreenState): boolean {
  return state.kind === "tx";
}

/** Something is heard: a received floor whose voice reaches this radio. */
export function isRxScreen(state: ScreenState): boolean {
  return state.kind === "rx" && state.unheard !== true;
}

export function isEmergencyScreen(state: ScreenState): boolean {
  switch (state.kind) {
    case "emergency":
      return true;
    case "tx":
    case "rx":
      return state.emergency;
    default:
      return false;
  }
}

/** Whether the knob overlay may cover this screen. */
export function adjustOverlayAllowed(state: ScreenState): boolean {
  switch (state.kind) {
    case "tx":
    case "emergency":
    case "setup":
    case "pairing":
      return false;
    case "rx":
      return !state.emergency;
    default:
      return true;
  }
}
