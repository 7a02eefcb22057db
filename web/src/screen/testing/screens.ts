// Screen-state fixtures shared by the face's tests.

import type { MenuRecord, ScreenOf, TunedData } from "../screenState";

/** 106900 kHz without a frequency text of its own, the first legacy channel, not secure. */
export const TUNED: TunedData = { freq: "", freq_khz: 106900, label: "LEO RTO", secure: false, authorized: false };

export const MENU: MenuRecord = {
  community: "BLUE LINE",
  volumePct: 80,
  device: "HEADSET",
  pttBind: "T",
  presetLabel: "LEO RTO",
  fxLabel: "LIGHT",
  selected: "volume",
};

/** The set-up wizard's microphone step with one microphone listed and no scan view. */
export function setupState(patch: Partial<ScreenOf<"setup">> = {}): ScreenOf<"setup"> {
  return {
    kind: "setup",
    step: "mic",
    deviceLabel: "Podcast Mic 2",
    deviceIndex: 0,
    deviceCount: 1,
    bindingLabel: "T",
    toggleLabel: "CTRL+SHIFT+R",
    capturing: false,
    micView: null,
    ...patch,
  };
}
