// The words of the radio's LCD: fixed notices and texts, word tables, times, keypad entry,
// set-up texts, shortened names, menu values, the knob overlay texts and the face's
// predicates. Pure functions only: each result depends on its arguments alone.

import {
  formatKhz,
  LEGACY_CHANNEL_PLAN,
  type AdjustInfo,
  type BlockedReason,
  type CadOriginRefusal,
  type LinkingPhase,
  type MenuRecord,
  type MenuRow,
  type MicSerial,
  type Notice,
  type Preset,
  type ScreenOf,
  type ScreenState,
  type TunedData,
} from "./screenState";

/** Lines of the LCD; the knob overlay also carries a level bar. */
export interface LcdText {
  main: string;
  sub: string;
  foot: string;
  bar?: number | null;
}

export const ELLIPSIS = "\u2026";

export const NOT_A_CHANNEL = "NOT A CHANNEL";
export const SAVED_MIC_GONE_NOTICE: Notice = Object.freeze({ sub: "SAVED MIC GONE", foot: "USING DEFAULT" });
/** The page's storage refused the community file: the pairing works until the page is closed. */
export const PAIRING_NOT_KEPT_NOTICE: Notice = Object.freeze({ sub: "PAIRING NOT KEPT", foot: "BROWSER STORAGE FULL" });
/** A save of the settings failed: what the player changes lasts until the radio is closed. */
export const SETTINGS_NOT_KEPT_NOTICE: Notice = Object.freeze({ sub: "CAN'T SAVE", foot: "SETTINGS NOT KEPT" });
export const MIC_READY_NOTICE: Notice = Object.freeze({ foot: "MIC READY" });
/** The microphone in use went away while it ran; the radio took the one named by `label`. */
export function micLostNotice(label: string): Notice {
  return { sub: "MIC LOST", foot: `USING ${shortMicName(label)}` };
}
export const DEAFEN_FLASH_MS = 1500;
export const DEAFENED_NOTICE: Notice = Object.freeze({ sub: "DEAFENED", foot: "DISPATCH ONLY" });
export const HEARING_ALL_NOTICE: Notice = Object.freeze({ sub: "HEARING ALL" });
/** The foot of the screen of a radio whose token another page or program took over. */
export const OPEN_ELSEWHERE_FOOT = "RELOAD TO USE HERE";
/** The set-up's last foot where no shortcut hides the radio: where the talk button is. */
export const NO_TOGGLE_FOOT = "PTT IS ON THE LEFT";

/** The receive screen's main line, and its texts while a floor is on the channel but not heard (deafened). */
export const RX_TEXT = "RX";
export const UNHEARD_TEXT: Omit<LcdText, "sub"> = Object.freeze({ main: "BUSY", foot: "DEAFENED" });
export const WHISPER_TEXT: LcdText = Object.freeze({ main: "DISPATCH", sub: "PRIVATE", foot: "ONLY YOU CAN HEAR" });
export const MENU_ROWS: readonly MenuRow[] = Object.freeze([
  "volume",
  "device",
  "ptt",
  "presets",
  "fx",
  "setup",
  "community",
] as const);
export const MENU_LABELS: Readonly<Record<MenuRow, string>> = Object.freeze({
  community: "COMM",
  volume: "VOL",
  device: "MIC",
  ptt: "PTT",
  presets: "CHANNEL",
  fx: "FX",
  setup: "SETUP",
});
export const LISTEN_ONLY = "LISTEN ONLY";
export const SETUP_SUB_MAX = 16;
export const REMOVE_FOOT_MAX = 20;
/** Whole words (any case) that say nothing about which microphone it is. */
export const MIC_NAME_NOISE: readonly string[] = Object.freeze([
  "microphone",
  "mic",
  "array",
  "device",
  "audio",
  "realtek",
  "high definition",
  "usb",
]);

// \b without the u flag bounds on ASCII letters, digits and underscore.
const NOISE_WORDS = new RegExp(`\\b(?:${MIC_NAME_NOISE.join("|")})\\b`, "gi");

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

export function micErrorText(code: string): string {
  switch (code) {
    case "E12":
      return "ALLOW MIC ACCESS";
    case "E13":
      return "PLUG IN A MIC";
    case "E14":
      return "MIC IN USE";
    case "E10":
    case "E11":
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

/** The idle screen's notice while muted; `remaining` null means until unmuted. */
export function mutedNotice(remaining: number | null): Notice {
  return {
    sub: "MUTED - DISPATCH",
    foot: remaining === null ? "UNTIL UNMUTED" : `BACK IN ${formatMinSec(remaining)}`,
  };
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

// ---- names ----

export function ellipsize(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit - 1) + ELLIPSIS : text;
}

/** A microphone name the operating system reports, cut down to what tells it apart. */
export function shortMicName(label: string): string {
  const name = label
    .replace(/\([^)]*\)?/g, " ")
    .replace(NOISE_WORDS, " ")
    .replace(/\s+/g, " ")
    .trim()
    .toUpperCase();
  if (name === "") return "MIC";
  return name.length > 10 ? name.slice(0, 9) + ELLIPSIS : name;
}

/** A community name from the server as printable upper-case ASCII of at most 12 characters. */
export function communityLabel(name: string, gid: string): string {
  const label = name
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toUpperCase()
    .replace(/[^\x20-\x7e]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (label === "") return gid !== "" ? `COMM ${gid.slice(-4)}` : "COMM";
  return label.length > 12 ? label.slice(0, 11).trimEnd() + ELLIPSIS : label;
}

// ---- set-up wizard ----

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
        foot: state.toggleLabel === null ? NO_TOGGLE_FOOT : `${state.toggleLabel} HIDES`,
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

// ---- receive, menu, knob overlay ----

/** The first four callsigns and how many more there are. */
export function splitSpeakers(speakers: readonly string[]): { shown: string[]; overflow: number } {
  return { shown: speakers.slice(0, 4), overflow: Math.max(0, speakers.length - 4) };
}

export function menuRowValue(menu: MenuRecord, row: MenuRow): string {
  switch (row) {
    case "community":
      return menu.community;
    case "volume":
      return String(menu.volumePct);
    case "device":
      return menu.device;
    case "ptt":
      return menu.pttBind;
    case "presets":
      return menu.presetLabel;
    case "fx":
      return menu.fxLabel;
    case "setup":
      return "RUN";
  }
}

export function adjustText(adjust: AdjustInfo): LcdText {
  if (adjust.kind === "vol") {
    const p = Math.min(100, Math.max(0, Math.round(adjust.pct)));
    return { main: "VOLUME", sub: `${p}%`, foot: "", bar: p };
  }
  return { main: adjust.label, sub: adjust.freq, foot: `CHANNEL ${adjust.index} OF ${adjust.count}`, bar: null };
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

// ---- predicates for the face ----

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

/** The non-negative remainder of i by n; 0 for an empty list, so -1 wraps to n - 1. */
export function wrapIndex(i: number, n: number): number {
  return n <= 0 ? 0 : ((i % n) + n) % n;
}
