// The set-up wizard's screens: the microphone step with the scan's phases, the talk-key step
// and the last screen.

import { PTT_BUTTON, PTT_BUTTON_FOOT, type LcdText } from "./lcdText";
import { ellipsize, shortMicName } from "./names";
import type { MicSerial, ScreenOf } from "./screenState";

export const SETUP_SUB_MAX = 16;

type SetupState = ScreenOf<"setup">;

/** The long text alone, or the short one with the probed microphone's number when it fits. */
export function withMicSerial(long: string, short: string, serial: MicSerial | null | undefined): string {
  if (serial == null) return long;
  const mic = `MIC ${serial.n}/${serial.of}`;
  const both = `${short} ${mic}`;
  return both.length <= SETUP_SUB_MAX ? both : mic;
}

export function setupText(state: SetupState): LcdText {
  switch (state.step) {
    case "ptt": {
      const key = state.bindingLabel ?? PTT_BUTTON;
      const foot = `OK KEEPS ${key}`;
      return state.capturing ? { main: "TALK KEY?", sub: "PRESS ANY KEY", foot } : { main: key, sub: "", foot };
    }
    case "done": {
      const hold = `HOLD ${state.bindingLabel ?? PTT_BUTTON} TO TALK`;
      return {
        main: "ALL SET",
        sub: hold.length <= SETUP_SUB_MAX ? hold : "HOLD TO TALK",
        foot: state.toggleLabel === null ? PTT_BUTTON_FOOT : `${state.toggleLabel} HIDES`,
      };
    }
    case "mic":
      return micStepText(state);
  }
}

function micStepText(state: SetupState): LcdText {
  if (state.deviceCount <= 0) return { main: "NO MIC", sub: "", foot: "UP/DN=RETRY  OK=NEXT" };
  const view = state.micView;
  if (view === null) {
    return { main: shortMicName(state.deviceLabel), sub: state.deviceLabel, foot: "UP/DN=MIC  OK=KEEP" };
  }
  switch (view.phase) {
    case "opening":
      return {
        main: "OPENING",
        sub: view.serial ? `MIC ${view.serial.n}/${view.serial.of}` : "MICS",
        foot: "",
      };
    case "measuring":
      return { main: "GET READY", sub: withMicSerial("STAY QUIET", "QUIET", view.serial), foot: "" };
    case "countdown": {
      const first = view.round <= 1 && view.again !== true;
      return {
        main: String(view.digit),
        sub: first
          ? withMicSerial("SAY HELLO IN", "HELLO IN", view.serial)
          : withMicSerial("ONCE MORE IN", "AGAIN IN", view.serial),
        foot: "",
      };
    }
    case "listening":
      return { main: "SAY HELLO", sub: withMicSerial("NOW", "NOW", view.serial), foot: "" };
    case "after":
      return { main: "THANKS", sub: withMicSerial("STAY QUIET", "QUIET", view.serial), foot: "" };
    case "found":
      return { main: "GOT IT", sub: shortMicName(view.label), foot: "OK=KEEP  UP/DN=OTHER" };
    case "silent":
      return view.why === "stalled"
        ? { main: "TRY AGAIN", sub: "SCREEN STALLED", foot: "OK=RETRY  UP/DN=PICK" }
        : { main: "CAN'T HEAR", sub: "YOU - CHECK MUTE", foot: "OK=RETRY  UP/DN=PICK" };
    case "manual":
      return {
        main: shortMicName(state.deviceLabel),
        sub: ellipsize(state.deviceLabel, 16),
        foot: "UP/DN=MIC  OK=KEEP",
      };
  }
}

/** Where the set-up screen's microphone level bar goes, if it has one. */
export function setupLevelBar(state: SetupState): { pct: number; place: "foot" | "body" } | null {
  const view = state.micView;
  if (state.step !== "mic" || state.deviceCount <= 0 || view === null) return null;
  if (view.phase === "listening") return { pct: view.level, place: "foot" };
  if (view.phase === "manual" && view.level !== null) return { pct: view.level, place: "body" };
  return null;
}
