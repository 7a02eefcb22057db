// The words of the radio's LCD screens: fixed texts, word tables, the channel, times, keypad
// entry, received callsigns and the knob overlay. Pure functions only: each result depends on
// its arguments alone. The set-up screens, notices, names and menu rows have files of their own.

import { CAPTURE_CODES, type CaptureCode } from "../audio/captureCodes";
import {
  formatKhz,
  LEGACY_CHANNEL_PLAN,
  type AdjustInfo,
  type BlockedReason,
  type CadOriginRefusal,
  type LinkingPhase,
  type Preset,
  type TunedData,
} from "./screenState";

/** Lines of the LCD; the knob overlay also carries a level bar. */
export interface LcdText {
  main: string;
  sub: string;
  foot: string;
  bar?: number | null;
}

export const NOT_A_CHANNEL = "NOT A CHANNEL";
/** The foot of the screen of a radio whose token another page or program took over. */
export const OPEN_ELSEWHERE_FOOT = "RELOAD TO USE HERE";

/** The receive screen's main line, and its texts while a floor is on the channel but not heard (deafened). */
export const RX_TEXT = "RX";
export const UNHEARD_TEXT: Omit<LcdText, "sub"> = Object.freeze({ main: "BUSY", foot: "DEAFENED" });
export const WHISPER_TEXT: LcdText = Object.freeze({ main: "DISPATCH", sub: "PRIVATE", foot: "ONLY YOU CAN HEAR" });
export const LISTEN_ONLY = "LISTEN ONLY";

// ---- word tables ----

const DENIALS: Readonly<Record<string, readonly [string, string]>> = {
  busy: ["BUSY", ""],
  no_access: ["NOT ALLOWED", "WRONG DEPT"],
  muted: ["MUTED", ""],
  no_target: ["NOT SENT", ""],
};

/** Main line of a refused transmission; a reason not listed shows as itself. */
export function denialText(reason: string): string {
  return Object.hasOwn(DENIALS, reason) ? DENIALS[reason]![0] : reason;
}

/** Second line of a refused transmission, "" when there is none. */
export function denialDetail(reason: string): string {
  return Object.hasOwn(DENIALS, reason) ? DENIALS[reason]![1] : "";
}

export function micErrorText(code: CaptureCode): string {
  switch (code) {
    case CAPTURE_CODES.denied:
      return "ALLOW MIC ACCESS";
    case CAPTURE_CODES.noMic:
      return "PLUG IN A MIC";
    case CAPTURE_CODES.micBusy:
      return "MIC IN USE";
    case CAPTURE_CODES.unsupported:
    case CAPTURE_CODES.noCodec:
      return "REINSTALL APP";
    default:
      return "MIC ERROR";
  }
}

export function emergencyStatusText(cadNotified: boolean): string {
  return cadNotified ? "DISPATCH" : "NOBODY ON DUTY";
}

export function linkingText(phase: LinkingPhase): { main: string; foot: string } {
  switch (phase) {
    case "connecting":
      return { main: "CONNECTING", foot: "STANDBY" };
    case "tuning":
      return { main: "TUNING", foot: "STANDBY" };
    case "refused":
      // Nothing more is tried by itself: the player picks another channel or community.
      return { main: NOT_A_CHANNEL, foot: "KEYPAD OR MENU" };
  }
}

export function blockedText(reason: BlockedReason): { main: string; foot: string } {
  switch (reason) {
    case "not_paired":
      return { main: "NOT PAIRED", foot: "OPEN MENU" };
    case "no_link":
      return { main: "RECONNECTING", foot: "ONE MOMENT" };
    case "no_channel":
      return { main: "TUNING", foot: "ONE MOMENT" };
  }
}

/** The configured server was refused, and why; the foot names the setting to fix. */
export function serverRefusedText(reason: CadOriginRefusal): { main: string; sub: string; foot: string } {
  return {
    main: "BAD SERVER",
    sub: reason === "not_https" ? "NOT HTTPS" : "NOT AN ADDRESS",
    foot: "CHECK cadOrigin",
  };
}

export function updateText(version: string, auto: boolean): { main: string; foot: string } {
  return auto
    ? { main: "UPDATING", foot: `INSTALLING ${version}` }
    : { main: "UPDATE", foot: `v${version} - REINSTALL` };
}

// ---- channel ----

/** The tuned frequency: the server's text, else the kHz in the MHz.kHz form. */
export function tunedFreqText(tuned: TunedData): string {
  return tuned.freq !== "" ? tuned.freq : formatKhz(tuned.freq_khz);
}

/** The idle screen's tag, main and second line. */
export function channelText(
  tuned: TunedData,
  callsign: string,
  presets: readonly Preset[] = LEGACY_CHANNEL_PLAN,
): { tag: string; main: string; sub: string } {
  const tag = callsign !== "" ? callsign : tuned.label;
  const preset = presets.find((p) => p.freqKhz === tuned.freq_khz);
  if (preset !== undefined) return { tag, main: preset.label, sub: tunedFreqText(tuned) };
  return { tag, main: tunedFreqText(tuned), sub: tuned.label.trim() || "MANUAL" };
}

// ---- times ----

/** From 40 s of transmission, the seconds left to the 45-second mark (never below 0). */
export function txCutoffSeconds(elapsedSeconds: number): number | null {
  if (!(elapsedSeconds >= 40)) return null;
  return Math.max(0, 45 - Math.floor(elapsedSeconds));
}

export function cutoffText(seconds: number): string {
  return `CUTOFF IN ${seconds}`;
}

/** The on-screen talk button, named where no talk key works (outside the desktop shell). */
export const PTT_BUTTON = "PTT";
/**
 * Where the talk button is: the set-up's last foot where no shortcut hides the radio, and the
 * foot of the menu's PTT row where no talk key works.
 */
export const PTT_BUTTON_FOOT = "PTT IS ON THE LEFT";
/** The menu's PTT row where no talk key works: the on-screen button talks, nothing to choose. */
export const PTT_BUTTON_ROW = "BUTTON";

/** The idle foot: the talk key, or without one (null) the button that is held to talk. */
export function pressToTalkText(key: string | null): string {
  return key === null ? `HOLD ${PTT_BUTTON} TO TALK` : `PRESS ${key} TO TALK`;
}

/** The transmit foot: the talk key, or without one (null) the button being held. */
export function pressToStopText(key: string | null): string {
  return key === null ? `RELEASE ${PTT_BUTTON} TO STOP` : `PRESS ${key} TO STOP`;
}

/** Whole seconds as minutes and two-digit seconds: 75 gives "1:15". */
export function formatMinSec(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds)) || 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// ---- keypad entry ----

/** "1069" gives "106.9--": six places, dashes for the missing ones, a point after three. */
export function entryText(digits: string): string {
  const six = digits.slice(0, 6).padEnd(6, "-");
  return `${six.slice(0, 3)}.${six.slice(3)}`;
}

/** Six ASCII digits worth at least 70000 (leading zeros count as digits). */
export function isValidEntry(digits: string): boolean {
  return /^[0-9]{6}$/.test(digits) && Number(digits) >= 70000;
}

// ---- receive, knob overlay ----

/** The first four callsigns and how many more there are. */
export function splitSpeakers(speakers: readonly string[]): { shown: string[]; overflow: number } {
  return { shown: speakers.slice(0, 4), overflow: Math.max(0, speakers.length - 4) };
}

export function adjustText(adjust: AdjustInfo): LcdText {
  if (adjust.kind === "vol") {
    const p = Math.min(100, Math.max(0, Math.round(adjust.pct)));
    return { main: "VOLUME", sub: `${p}%`, foot: "", bar: p };
  }
  return { main: adjust.label, sub: adjust.freq, foot: `CHANNEL ${adjust.index} OF ${adjust.count}`, bar: null };
}
