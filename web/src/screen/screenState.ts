// What the radio's LCD shows: one record per render, chosen from the controller's state by
// a fixed order of priority. The face draws the record; it never decides which one it gets.
// The face may import this module, so it stays free of React and of anything with effects;
// it also passes on the few channel-plan helpers that the face's texts need.

import type { CaptureCode } from "../audio/captureCodes";
import type { Preset } from "../link/audioFrame";
import type { CadOriginRefusal } from "../link/origin";
import type { Floor, TunedData } from "../link/protocol";
import type { ConnectionState } from "../link/radioLink";
import type { UpdateInfo } from "../host/updateInfo";

export type { Preset } from "../link/audioFrame";
export type { CadOriginRefusal } from "../link/origin";
export type { TunedData } from "../link/protocol";
export type { UpdateInfo } from "../host/updateInfo";
export { formatKhz, LEGACY_CHANNEL_PLAN } from "../link/audioFrame";

/** Short texts that replace the idle screen's second line and foot while shown. */
export interface Notice {
  sub?: string;
  foot?: string;
}

/** Why a talk press (or a deafen change) was refused locally. */
export type BlockedReason = "not_paired" | "no_link" | "no_channel";

/** The rows of the menu, in display and cycling order (see MENU_ROWS in the text model). */
export type MenuRow = "volume" | "device" | "ptt" | "presets" | "fx" | "setup" | "community";

/** The menu as the screen shows it. */
export interface MenuRecord {
  /** Value text of the community row under the cursor; "--" when there is none. */
  community: string;
  /** The community row's foot while the community row is selected, else "". */
  foot?: string;
  volumePct: number;
  device: string;
  pttBind: string;
  presetLabel: string;
  fxLabel: string;
  selected: MenuRow;
  /** Live level of the selected microphone in percent, or null. */
  micLevelPct?: number | null;
}

/** The scan names the microphone it is probing: number n of `of`. */
export interface MicSerial {
  n: number;
  of: number;
}

/** What the set-up screen shows of the microphone scan or the manual choice. */
export type MicScanView =
  | { phase: "opening"; serial?: MicSerial }
  | { phase: "measuring"; serial?: MicSerial }
  | { phase: "countdown"; digit: number; round: number; again?: true; serial?: MicSerial }
  | { phase: "listening"; level: number; serial?: MicSerial }
  | { phase: "after"; serial?: MicSerial }
  | { phase: "found"; deviceId: string; label: string }
  | { phase: "silent"; why?: "stalled" }
  | { phase: "manual"; level: number | null };

export type SetupStep = "mic" | "ptt" | "done";

/** The knob overlay drawn over the screen while a knob turns. */
export type AdjustInfo =
  | { kind: "vol"; pct: number }
  | { kind: "ch"; label: string; freq: string; index: number; count: number };

/** The record the LCD draws; `kind` selects the variant. */
export type ScreenState =
  | { kind: "blocked"; reason: BlockedReason }
  | ({ kind: "update" } & UpdateInfo)
  | { kind: "menu"; menu: MenuRecord }
  | { kind: "pairing"; code: string | null; requested: boolean; url: string | null; adding?: true }
  /** The configured server was refused: the radio talks to none rather than to another. */
  | { kind: "server_refused"; reason: CadOriginRefusal }
  /** The host could not read the settings file (another program holds it) and reads it again. */
  | { kind: "settings_unread" }
  | {
      kind: "setup";
      step: SetupStep;
      deviceLabel: string;
      deviceIndex: number;
      deviceCount: number;
      /** The talk key's label; null outside the desktop shell, where the PTT button talks. */
      bindingLabel: string | null;
      /** The show/hide shortcut's label; null outside the desktop shell, where nothing hides. */
      toggleLabel: string | null;
      capturing: boolean;
      micView: MicScanView | null;
    }
  | { kind: "entry"; digits: string; error: string | null }
  | { kind: "emergency"; tuned: TunedData; cadNotified: boolean; callsign: string }
  | { kind: "linking"; phase: LinkingPhase }
  | { kind: "tx"; tuned: TunedData; elapsedSeconds: number; emergency: boolean; pttLabel: string | null }
  | { kind: "whisper"; tuned: TunedData }
  | {
      kind: "idle";
      tuned: TunedData;
      callsign: string;
      /** The talk key's label; null outside the desktop shell, where the PTT button talks. */
      pttLabel: string | null;
      notice: Notice | null;
      presets: readonly Preset[];
    }
  | { kind: "nomic"; tuned: TunedData; callsign: string; code: CaptureCode }
  | {
      kind: "rx";
      tuned: TunedData;
      speakers: readonly string[];
      emergency: boolean;
      /** Deafened, and none of the floor's audio has reached this radio: it is on the channel, not heard. */
      unheard?: true;
    }
  | { kind: "denied"; tuned: TunedData; reason: string }
  | { kind: "offline"; lastFreqKhz: number | null; elsewhere?: true };

export type ScreenKind = ScreenState["kind"];

/** The screen state of one kind. */
export type ScreenOf<K extends ScreenKind> = Extract<ScreenState, { kind: K }>;

/** Linking: connecting, tuning a channel, or linked with every listed channel refused. */
export type LinkingPhase = "connecting" | "tuning" | "refused";

/** The transmission being heard, as the screen needs it. */
export type RxFloor = Pick<Floor, "emergency"> & { callsigns: readonly string[]; voiced?: true };

/** The controller's values the screen is chosen from (one plain record per render). */
export interface ScreenInput {
  blockedReason: BlockedReason | null;
  updateNotice: UpdateInfo | null;
  /** The active community has a device token. */
  paired: boolean;
  addingCommunity: boolean;
  /** Number of communities in the community file. */
  communityCount: number;
  menuOpen: boolean;
  menu: MenuRecord;
  pairingCode: string | null;
  pairingRequested: boolean;
  pairingUnreachable: boolean;
  approvalUrlShown: string | null;
  originRefusal: CadOriginRefusal | null;
  /** The set-up wizard exists, has no exit, the link is open, no emergency, paired. */
  setupActive: boolean;
  wizard: { step: SetupStep; capturing: boolean } | null;
  devices: readonly { label: string }[];
  deviceIndex: number;
  /** The microphone in use when the sound server moved the capture to it; null otherwise. */
  micMovedTo: string | null;
  /** The talk key's and the show/hide shortcut's labels; null outside the desktop shell. */
  pttLabel: string | null;
  toggleLabel: string | null;
  scanView: MicScanView | null;
  entryDigits: string;
  entryError: string | null;
  emergencyActive: boolean;
  cadNotified: boolean;
  callsign: string;
  /** The link's connection state; null while there is no link. */
  linkState: ConnectionState | null;
  tuned: TunedData | null;
  deniedReason: string | null;
  ownTransmission: boolean;
  txElapsedSeconds: number;
  /** Private dispatch transmissions in progress. */
  whisperCount: number;
  rxFloor: RxFloor | null;
  deafened: boolean;
  micLive: boolean;
  micCode: CaptureCode;
  /** Shown while the talk key is down from a press whose talk ended (it asks for a fresh press). */
  pressAgainNotice: Notice | null;
  deafenFlash: Notice | null;
  micNotice: Notice | null;
  /** The muted notice, or null when not muted. */
  mutedNotice: Notice | null;
  /** Shown while the page's storage does not keep the pairing. */
  pairingNotKeptNotice: Notice | null;
  /** Shown once when the settings cannot be saved. */
  settingsNotice: Notice | null;
  /** The host could not read its settings yet: nothing that depends on them can start. */
  settingsUnread: boolean;
  /** Another page or program holds the link with this radio's token. */
  openElsewhere: boolean;
  /** The server refused every channel of the list: nothing is left to tune by itself. */
  noChannelLeft: boolean;
  presets: readonly Preset[];
}

/** Chooses what the screen shows: the first rule that applies wins. */
export function chooseScreen(s: ScreenInput): ScreenState {
  if (s.blockedReason !== null) return { kind: "blocked", reason: s.blockedReason };
  if (s.updateNotice !== null) {
    return { kind: "update", version: s.updateNotice.version, auto: s.updateNotice.auto };
  }
  if (s.settingsUnread) return { kind: "settings_unread" };
  if (s.originRefusal !== null) return { kind: "server_refused", reason: s.originRefusal };
  if (!s.paired || s.addingCommunity) {
    if (s.menuOpen && !s.addingCommunity && s.communityCount > 0) return { kind: "menu", menu: s.menu };
    return {
      kind: "pairing",
      code: s.pairingCode,
      // The screen reads "can't reach" only when the player asked and no server answered.
      requested: s.pairingRequested && s.pairingUnreachable,
      url: s.approvalUrlShown,
      ...(s.addingCommunity ? { adding: true as const } : {}),
    };
  }
  if (s.setupActive && s.wizard !== null) {
    return {
      kind: "setup",
      step: s.wizard.step,
      deviceLabel: micInUseLabel(s) ?? "DEFAULT",
      deviceIndex: s.deviceIndex,
      deviceCount: s.devices.length,
      bindingLabel: s.pttLabel,
      toggleLabel: s.toggleLabel,
      capturing: s.wizard.capturing,
      micView: s.scanView,
    };
  }
  if (s.entryDigits !== "") return { kind: "entry", digits: s.entryDigits, error: s.entryError };
  if (s.emergencyActive && s.tuned !== null) {
    return { kind: "emergency", tuned: s.tuned, cadNotified: s.cadNotified, callsign: s.callsign };
  }
  if (s.menuOpen) return { kind: "menu", menu: s.menu };
  if (s.linkState === "connecting") return { kind: "linking", phase: "connecting" };
  if (s.linkState === "open") return linkedScreen(s, s.tuned);
  const lastFreqKhz = s.tuned?.freq_khz ?? null;
  return s.openElsewhere ? { kind: "offline", lastFreqKhz, elsewhere: true } : { kind: "offline", lastFreqKhz };
}

function linkedScreen(s: ScreenInput, tuned: TunedData | null): ScreenState {
  if (tuned === null) return { kind: "linking", phase: s.noChannelLeft ? "refused" : "tuning" };
  if (s.deniedReason !== null) return { kind: "denied", tuned, reason: s.deniedReason };
  if (s.ownTransmission) {
    return { kind: "tx", tuned, elapsedSeconds: s.txElapsedSeconds, emergency: false, pttLabel: s.pttLabel };
  }
  if (s.whisperCount > 0 && !(s.rxFloor?.emergency ?? false)) return { kind: "whisper", tuned };
  if (s.rxFloor === null) {
    if (!s.micLive) return { kind: "nomic", tuned, callsign: s.callsign, code: s.micCode };
    return {
      kind: "idle",
      tuned,
      callsign: s.callsign,
      pttLabel: s.pttLabel,
      notice: s.pressAgainNotice ?? s.deafenFlash ?? s.micNotice ?? s.settingsNotice ?? s.mutedNotice ?? s.pairingNotKeptNotice,
      presets: s.presets,
    };
  }
  const unheard = s.deafened && s.rxFloor.voiced !== true;
  return {
    kind: "rx",
    tuned,
    speakers: s.rxFloor.callsigns,
    emergency: s.rxFloor.emergency,
    ...(unheard ? { unheard: true as const } : {}),
  };
}

/**
 * Whole seconds left of a timed mute: `until` is the hub's epoch second, `nowMs` the sampled
 * clock and `offsetSec` the hub's clock offset (0 while none is known).
 */
export function muteRemainingSeconds(until: number, nowMs: number, offsetSec: number): number {
  return Math.max(0, Math.ceil(until - (nowMs / 1000 + offsetSec)));
}

/** The name of the microphone in use, as the menu, the set-up and diagnostics give it. */
export function micInUseLabel(s: {
  devices: readonly { label: string }[];
  deviceIndex: number;
  micMovedTo: string | null;
}): string | null {
  return s.micMovedTo ?? s.devices[s.deviceIndex]?.label ?? null;
}
