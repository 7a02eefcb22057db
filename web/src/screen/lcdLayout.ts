// Turns a screen state into what the LCD draws: top-line tag and flag mark, body, foot and
// the panel's state class, and the error code shown on the top line.

import { formatKhz, type MenuRecord, type ScreenState, type TunedData } from "./screenState";
import {
  blockedText,
  channelText,
  cutoffText,
  denialDetail,
  denialText,
  emergencyStatusText,
  entryText,
  formatMinSec,
  LISTEN_ONLY,
  linkingText,
  micErrorText,
  OPEN_ELSEWHERE_FOOT,
  pressToStopText,
  serverRefusedText,
  pressToTalkText,
  RX_TEXT,
  tunedFreqText,
  txCutoffSeconds,
  UNHEARD_TEXT,
  updateText,
  WHISPER_TEXT,
} from "./lcdText";
import { setupLevelBar, setupText } from "./setupText";

/**
 * The approval page's address as the player types it when it did not open by itself: without
 * the scheme and the query (the page asks for the code, which the screen shows).
 */
export function approvalAddress(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/[?#].*$/, "");
}

/** Mark at the right of the tag: the secure padlock or the flashing EMER. */
export type FlagMark = null | { kind: "secure"; text: "SECURE" | "NOT ALLOWED" } | { kind: "emer" };

export type LcdBody =
  | { form: "main"; main: string; small: boolean }
  | { form: "mainSub"; main: string; small: boolean; sub: string }
  | { form: "speakers"; main: string; speakers: readonly string[] }
  | { form: "menu"; menu: MenuRecord }
  | { form: "pairingCode"; code: string; url: string | null; address: string | null }
  | { form: "setup"; main: string; sub: string; bar: number | null };

export interface LcdBar {
  bar: number;
  label: string;
}

/** Class suffix of the screen element, with its leading space. */
export type PanelClass = "" | " is-flashing" | " is-warning" | " is-emergency" | " is-offline";

export interface LcdLayout {
  tag: string;
  flag: FlagMark;
  body: LcdBody;
  foot: string | LcdBar;
  panelClass: PanelClass;
}

export const MIC_LEVEL_LABEL = "Microphone level";

const DEFAULT_ENTRY_FOOT = "# SEND  * CLR";

/** The small main line when the text has more than 6 characters. */
function smallWhenLong(main: string): boolean {
  return main.length > 6;
}

function secureMark(tuned: TunedData): FlagMark {
  if (!tuned.secure) return null;
  return { kind: "secure", text: tuned.authorized ? "SECURE" : "NOT ALLOWED" };
}

function layout(tag: string, flag: FlagMark, body: LcdBody, foot: string | LcdBar, panelClass: PanelClass = ""): LcdLayout {
  return { tag, flag, body, foot, panelClass };
}

function mainSub(main: string, sub: string, small: boolean): LcdBody {
  return { form: "mainSub", main, sub, small };
}

export function screenLayout(state: ScreenState): LcdLayout {
  switch (state.kind) {
    case "idle": {
      const ch = channelText(state.tuned, state.callsign, state.presets);
      const notice = state.notice;
      return layout(
        ch.tag,
        secureMark(state.tuned),
        mainSub(ch.main, notice?.sub ?? ch.sub, smallWhenLong(ch.main)),
        notice?.foot ?? pressToTalkText(state.pttLabel),
      );
    }
    case "whisper":
      return layout(
        state.tuned.label,
        secureMark(state.tuned),
        mainSub(WHISPER_TEXT.main, WHISPER_TEXT.sub, true),
        WHISPER_TEXT.foot,
      );
    case "rx":
      return layout(
        state.tuned.label,
        state.emergency ? { kind: "emer" } : secureMark(state.tuned),
        { form: "speakers", main: state.unheard ? UNHEARD_TEXT.main : RX_TEXT, speakers: state.speakers },
        state.unheard ? UNHEARD_TEXT.foot : tunedFreqText(state.tuned),
        state.emergency ? " is-emergency" : "",
      );
    case "tx": {
      const cutoff = txCutoffSeconds(state.elapsedSeconds);
      return layout(
        state.tuned.label,
        state.emergency ? { kind: "emer" } : secureMark(state.tuned),
        mainSub("TX", formatMinSec(state.elapsedSeconds), false),
        cutoff !== null ? cutoffText(cutoff) : pressToStopText(state.pttLabel),
        cutoff !== null ? " is-warning" : "",
      );
    }
    case "denied": {
      const main = denialText(state.reason);
      const detail = denialDetail(state.reason);
      const small = smallWhenLong(main);
      return layout(
        state.tuned.label,
        secureMark(state.tuned),
        detail !== "" ? mainSub(main, detail, small) : { form: "main", main, small },
        tunedFreqText(state.tuned),
        " is-flashing",
      );
    }
    case "entry":
      return layout(
        "ENTER",
        null,
        { form: "main", main: entryText(state.digits), small: false },
        state.error ?? DEFAULT_ENTRY_FOOT,
        state.error !== null ? " is-flashing" : "",
      );
    case "menu":
      return layout("MENU", null, { form: "menu", menu: state.menu }, state.menu.foot ?? "");
    case "emergency":
      return layout(
        state.tuned.label,
        { kind: "emer" },
        mainSub("EMER", emergencyStatusText(state.cadNotified), false),
        state.callsign,
        " is-emergency",
      );
    case "nomic":
      return layout(
        state.tuned.label,
        secureMark(state.tuned),
        mainSub("NO MIC", micErrorText(state.code), false),
        LISTEN_ONLY,
        " is-warning",
      );
    case "pairing": {
      const tag = state.adding === true ? "ADD" : "PAIR";
      if (state.code !== null) {
        return layout(
          tag,
          null,
          {
            form: "pairingCode",
            code: state.code,
            url: state.url,
            address: state.url === null ? null : approvalAddress(state.url),
          },
          state.url === null ? "YOUR BROWSER" : "TAP CODE TO APPROVE",
        );
      }
      const body = state.requested
        ? mainSub("CAN'T REACH", "CAD SERVER", true)
        : mainSub("PAIRING", "GETTING CODE", false);
      return layout(tag, null, body, "CLICK TO RETRY");
    }
    case "server_refused": {
      const t = serverRefusedText(state.reason);
      return layout("LINK", null, mainSub(t.main, t.sub, true), t.foot);
    }
    case "settings_unread":
      return layout("SYS", null, mainSub("CAN'T READ", "SETTINGS", true), "IN USE - RETRYING");
    case "linking": {
      const t = linkingText(state.phase);
      return layout("LINK", null, { form: "main", main: t.main, small: true }, t.foot);
    }
    case "blocked": {
      const t = blockedText(state.reason);
      return layout("TX", null, { form: "main", main: t.main, small: smallWhenLong(t.main) }, t.foot, " is-flashing");
    }
    case "offline":
      if (state.elsewhere === true) {
        return layout("LINK", null, mainSub("OPEN", "ELSEWHERE", false), OPEN_ELSEWHERE_FOOT, " is-offline");
      }
      return layout(
        "LINK",
        null,
        mainSub("NO SIGNAL", "RECONNECTING", true),
        state.lastFreqKhz === null ? "" : formatKhz(state.lastFreqKhz),
        " is-offline",
      );
    case "update": {
      const t = updateText(state.version, state.auto);
      return layout("SYS", null, { form: "main", main: t.main, small: true }, t.foot);
    }
    case "setup": {
      const t = setupText(state);
      const bar = setupLevelBar(state);
      return layout(
        "SETUP",
        null,
        { form: "setup", main: t.main, sub: t.sub, bar: bar?.place === "body" ? bar.pct : null },
        bar?.place === "foot" ? { bar: bar.pct, label: MIC_LEVEL_LABEL } : t.foot,
      );
    }
    default:
      throw new Error(`unhandled screen state: ${JSON.stringify(state)}`);
  }
}

/** The error code on the top line (in place of the version), or null. */
export function screenErrorCode(state: ScreenState): string | null {
  switch (state.kind) {
    case "nomic":
      return state.code;
    case "offline":
      return state.elsewhere === true ? null : "E20";
    case "blocked":
      return { not_paired: "E21", no_link: "E22", no_channel: "E23" }[state.reason];
    case "denied":
      if (state.reason === "muted" || state.reason === "no_target") return null;
      return state.reason === "busy" ? "E31" : "E30";
    case "pairing":
      return state.code === null && state.requested ? "E40" : null;
    default:
      return null;
  }
}
