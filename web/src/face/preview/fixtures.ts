// One screen state of every kind (and a few variants worth seeing), for the face's preview
// page and its tests until the controller feeds the face.

import { LEGACY_CHANNEL_PLAN, type AdjustInfo, type ScreenState, type TunedData } from "../../screen/screenState";
import { PTT_BUTTON_FOOT, PTT_BUTTON_ROW } from "../../screen/lcdText";
import { DEAFENED_NOTICE, pressAgainNotice, SETTINGS_NOT_KEPT_NOTICE } from "../../screen/notices";
import { MENU, setupState, TUNED } from "../../screen/testing/screens";
import type { RadioFaceActions } from "../RadioFace";

export const FIXTURE_TUNED: TunedData = { ...TUNED, authorized: true, callsign: "UNIT" };
const SECURE_TUNED: TunedData = { ...FIXTURE_TUNED, label: "SWAT TAC", freq_khz: 154800, secure: true };

export const FIXTURE_SCREENS = {
  idle: {
    kind: "idle",
    tuned: FIXTURE_TUNED,
    callsign: "UNIT",
    pttLabel: "T",
    notice: null,
    presets: LEGACY_CHANNEL_PLAN,
  },
  "idle-deafened": {
    kind: "idle",
    tuned: SECURE_TUNED,
    callsign: "2L14",
    pttLabel: "T",
    notice: DEAFENED_NOTICE,
    presets: LEGACY_CHANNEL_PLAN,
  },
  "idle-tilde": {
    kind: "idle",
    tuned: { ...SECURE_TUNED, authorized: false },
    callsign: "2L14",
    pttLabel: "` (TILDE)",
    notice: null,
    presets: LEGACY_CHANNEL_PLAN,
  },
  // Outside the desktop shell no talk key works: the feet name the PTT button.
  "idle-web": {
    kind: "idle",
    tuned: FIXTURE_TUNED,
    callsign: "UNIT",
    pttLabel: null,
    notice: null,
    presets: LEGACY_CHANNEL_PLAN,
  },
  // The talk key still down after its talk ended (the link came back under it).
  "idle-again": {
    kind: "idle",
    tuned: FIXTURE_TUNED,
    callsign: "UNIT",
    pttLabel: "T",
    notice: pressAgainNotice("T"),
    presets: LEGACY_CHANNEL_PLAN,
  },
  "idle-again-web": {
    kind: "idle",
    tuned: FIXTURE_TUNED,
    callsign: "UNIT",
    pttLabel: null,
    notice: pressAgainNotice(null),
    presets: LEGACY_CHANNEL_PLAN,
  },
  tx: { kind: "tx", tuned: FIXTURE_TUNED, elapsedSeconds: 42.3, emergency: false, pttLabel: "T" },
  "tx-short": { kind: "tx", tuned: FIXTURE_TUNED, elapsedSeconds: 12.5, emergency: false, pttLabel: "T" },
  "tx-web": { kind: "tx", tuned: FIXTURE_TUNED, elapsedSeconds: 12.5, emergency: false, pttLabel: null },
  "rx-unheard": { kind: "rx", tuned: FIXTURE_TUNED, speakers: ["2L14"], emergency: false, unheard: true },
  // A crowded top line: the channel keeps its name, the version and the secure text give way.
  "tx-secure": { kind: "tx", tuned: { ...SECURE_TUNED, label: "VHWY RTO", authorized: false }, elapsedSeconds: 12, emergency: false, pttLabel: "T" },
  "denied-secure": { kind: "denied", tuned: { ...SECURE_TUNED, authorized: false }, reason: "no_access" },
  rx: { kind: "rx", tuned: FIXTURE_TUNED, speakers: ["2L14"], emergency: false },
  "rx-many": {
    kind: "rx",
    tuned: FIXTURE_TUNED,
    speakers: ["2L14", "1A-12", "DISPATCH", "K9-3", "MEDIC 7", "ENG 51"],
    emergency: false,
  },
  whisper: { kind: "whisper", tuned: FIXTURE_TUNED },
  denied: { kind: "denied", tuned: FIXTURE_TUNED, reason: "busy" },
  emergency: { kind: "emergency", tuned: FIXTURE_TUNED, cadNotified: true, callsign: "UNIT" },
  nomic: { kind: "nomic", tuned: FIXTURE_TUNED, callsign: "UNIT", code: "E12" },
  entry: { kind: "entry", digits: "1069", error: null },
  "entry-low": { kind: "entry", digits: "092600", error: null },
  linking: { kind: "linking", phase: "connecting" },
  "linking-refused": { kind: "linking", phase: "refused" },
  offline: { kind: "offline", lastFreqKhz: 106900 },
  // Below 100 MHz: two digits of megahertz.
  "idle-low": {
    kind: "idle",
    tuned: { ...FIXTURE_TUNED, freq_khz: 92600, label: "FD RTO" },
    callsign: "UNIT",
    pttLabel: "T",
    notice: null,
    presets: LEGACY_CHANNEL_PLAN,
  },
  "offline-low": { kind: "offline", lastFreqKhz: 92600 },
  "offline-elsewhere": { kind: "offline", lastFreqKhz: 106900, elsewhere: true },
  "settings-not-kept": {
    kind: "idle",
    tuned: FIXTURE_TUNED,
    callsign: "UNIT",
    pttLabel: "T",
    notice: SETTINGS_NOT_KEPT_NOTICE,
    presets: LEGACY_CHANNEL_PLAN,
  },
  "settings-unread": { kind: "settings_unread" },
  blocked: { kind: "blocked", reason: "not_paired" },
  "blocked-link": { kind: "blocked", reason: "no_link" },
  update: { kind: "update", version: "0.2.0", auto: true },
  pairing: { kind: "pairing", code: "QX7-4KD", requested: true, url: null },
  menu: { kind: "menu", menu: { ...MENU, selected: "device", micLevelPct: 42 } },
  // Outside the desktop shell the PTT row names the button and says where it is.
  "menu-web": { kind: "menu", menu: { ...MENU, selected: "ptt", pttBind: PTT_BUTTON_ROW, foot: PTT_BUTTON_FOOT } },
  setup: setupState({ deviceCount: 2, micView: { phase: "countdown", digit: 3, round: 1, serial: { n: 1, of: 2 } } }),
  "setup-found": setupState({ deviceCount: 2, micView: { phase: "found", deviceId: "d2", label: "Studio Condenser Pro" } }),
  "setup-done": setupState({ step: "done" }),
  "setup-done-web": setupState({ step: "done", bindingLabel: null, toggleLabel: null }),
} satisfies Record<string, ScreenState>;

export type FixtureName = keyof typeof FIXTURE_SCREENS;
export const FIXTURE_NAMES = Object.keys(FIXTURE_SCREENS) as FixtureName[];

export const FIXTURE_ADJUST: Readonly<Record<string, AdjustInfo>> = {
  vol: { kind: "vol", pct: 80 },
  ch: { kind: "ch", label: "LEO RTO", freq: "106.900", index: 1, count: 4 },
};

const nothing = () => undefined;

/** Face actions that do nothing (QUIT is refused), with the given ones in their place. */
export function fixtureActions(given: Partial<RadioFaceActions> = {}): RadioFaceActions {
  return {
    onEntryChange: nothing,
    onTune: nothing,
    onEntryInvalid: nothing,
    onPttPress: nothing,
    onPttRelease: nothing,
    onEmergencyActivate: nothing,
    onEmergencyCancel: nothing,
    onVolumeChange: nothing,
    onPresetSelect: nothing,
    onAdjustStart: nothing,
    onAdjustEnd: nothing,
    onNavUp: nothing,
    onNavDown: nothing,
    onNavLeft: nothing,
    onNavRight: nothing,
    onNavSelect: nothing,
    onMenuToggle: nothing,
    onNavBack: nothing,
    onDeafenToggle: nothing,
    onQuit: async () => false,
    onHitRect: nothing,
    ...given,
  };
}
