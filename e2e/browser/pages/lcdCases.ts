// Every text the LCD is specified to show, as screens: each screen kind with its variants, each
// built-in talk key in the feet, the set-up wizard's every step, the community rows with the
// longest label a community name can give, the flag marks beside DEV and DEAF, and the knob
// overlay. The face test renders them all and checks that no line runs past its box.

import {
  LEGACY_CHANNEL_PLAN,
  type AdjustInfo,
  type MenuRecord,
  type MicScanView,
  type ScreenOf,
  type ScreenState,
  type TunedData,
} from "../../../web/src/screen/screenState";
import { communityMenuRows, communityRowText, type CommunityRow } from "../../../web/src/screen/communityRows";
import { communityLabel } from "../../../web/src/screen/names";
import {
  DEAFENED_NOTICE,
  HEARING_ALL_NOTICE,
  MIC_READY_NOTICE,
  mutedNotice,
  pressAgainNotice,
  SAVED_MIC_GONE_NOTICE,
  SETTINGS_NOT_KEPT_NOTICE,
} from "../../../web/src/screen/notices";
import { MENU_ROWS } from "../../../web/src/screen/menuScreen";
import { NOT_A_CHANNEL, PTT_BUTTON_FOOT, PTT_BUTTON_ROW } from "../../../web/src/screen/lcdText";
import { CAPTURE_CODES } from "../../../web/src/audio/captureCodes";
import { DEFAULT_PTT_CATALOG } from "../../../web/src/host/talkKey";

export interface LcdCase {
  name: string;
  state: ScreenState;
  adjust?: AdjustInfo;
  version?: string;
  devOrigin?: boolean;
  deafened?: boolean;
}

const TUNED: TunedData = { freq: "", freq_khz: 106900, label: "LEO RTO", secure: false, authorized: false };
const MANUAL: TunedData = { ...TUNED, freq_khz: 151250, label: "" };
const SECURE: TunedData = { ...TUNED, label: "SWAT TAC", secure: true, authorized: true };
const REFUSED: TunedData = { ...SECURE, authorized: false };
const CALLSIGN = "2L14";
/** The longest label a community name gives: 11 characters and the ellipsis. */
const LONG_COMMUNITY = communityLabel("Ünïcödé Çommunity of Quenvale", "g1");
const VERSION = "1.10.12";
const TALK_KEYS = DEFAULT_PTT_CATALOG.map((entry) => entry.label);

const MENU: MenuRecord = {
  community: LONG_COMMUNITY,
  volumePct: 100,
  device: "DEFAULT",
  pttBind: "PRESS A KEY",
  presetLabel: "LEO RTO",
  fxLabel: "HEAVY",
  selected: "volume",
};

function idle(patch: Partial<ScreenOf<"idle">> = {}): ScreenState {
  return { kind: "idle", tuned: TUNED, callsign: CALLSIGN, pttLabel: "T", notice: null, presets: LEGACY_CHANNEL_PLAN, ...patch };
}

function setup(patch: Partial<ScreenOf<"setup">>): ScreenState {
  return {
    kind: "setup",
    step: "mic",
    // The second line shows this name in full (a longer one ends in an ellipsis).
    deviceLabel: "Headset (Arctis)",
    deviceIndex: 0,
    deviceCount: 2,
    bindingLabel: "T",
    toggleLabel: "CTRL+SHIFT+R",
    capturing: false,
    micView: null,
    ...patch,
  };
}

const serial = { n: 10, of: 12 };
const MIC_VIEWS: Record<string, MicScanView> = {
  opening: { phase: "opening", serial },
  measuring: { phase: "measuring", serial },
  countdown: { phase: "countdown", digit: 3, round: 1, serial: { n: 1, of: 3 } },
  again: { phase: "countdown", digit: 2, round: 2, again: true, serial: { n: 1, of: 3 } },
  listening: { phase: "listening", level: 64, serial },
  after: { phase: "after", serial },
  found: { phase: "found", deviceId: "d1", label: "Studio Condenser Pro" },
  stalled: { phase: "silent", why: "stalled" },
  silent: { phase: "silent" },
  manual: { phase: "manual", level: 40 },
};

/** The community rows: the active one expired (and live), another live, another expired, add and remove. */
function communityMenus(): LcdCase[] {
  const rows = communityMenuRows(
    [
      { gid: "g1", name: "Ünïcödé Çommunity of Quenvale", token: null },
      { gid: "g2", name: "Blue Line Roleplay", token: "t" },
      { gid: "g3", name: "Fire Rescue", token: null },
    ],
    "g1",
  );
  const activeLive = { ...rows[0]!, expired: false } as CommunityRow;
  const cases: LcdCase[] = [];
  for (const row of [...rows, activeLive]) {
    for (const armed of [false, true]) {
      const text = communityRowText(row, armed);
      cases.push({
        name: `menu community ${row.kind} ${"label" in row ? row.label : ""} armed ${armed}`,
        state: { kind: "menu", menu: { ...MENU, community: text.value, foot: text.foot, selected: "community" } },
      });
    }
  }
  return cases;
}

export function lcdCases(): LcdCase[] {
  const cases: LcdCase[] = [];
  const add = (name: string, state: ScreenState, more: Omit<LcdCase, "name" | "state"> = {}) =>
    cases.push({ name, state, version: VERSION, ...more });

  for (const key of TALK_KEYS) {
    add(`idle ${key}`, idle({ pttLabel: key }));
    add(`tx ${key}`, { kind: "tx", tuned: TUNED, elapsedSeconds: 12.5, emergency: false, pttLabel: key });
    add(`setup ptt ${key}`, setup({ step: "ptt", bindingLabel: key }));
    add(`setup ptt capturing ${key}`, setup({ step: "ptt", bindingLabel: key, capturing: true }));
    add(`setup done ${key}`, setup({ step: "done", bindingLabel: key }));
  }
  // Outside the desktop shell: no talk key and no show/hide shortcut, the PTT button named.
  add("idle no talk key", idle({ pttLabel: null }));
  add("tx no talk key", { kind: "tx", tuned: TUNED, elapsedSeconds: 12.5, emergency: false, pttLabel: null });
  add("setup done no talk key", setup({ step: "done", bindingLabel: null, toggleLabel: null }));
  for (const label of ["NOT SET", "UNKNOWN KEY", "MOUSE12"]) {
    add(`idle ${label}`, idle({ pttLabel: label }));
    add(`setup ptt ${label}`, setup({ step: "ptt", bindingLabel: label }));
  }
  add("idle manual frequency", idle({ tuned: MANUAL, callsign: "" }));
  for (const key of [...TALK_KEYS, null]) add(`idle press ${key ?? "PTT"} again`, idle({ pttLabel: key, notice: pressAgainNotice(key) }));
  for (const [name, notice] of Object.entries({
    DEAFENED_NOTICE,
    HEARING_ALL_NOTICE,
    SAVED_MIC_GONE_NOTICE,
    SETTINGS_NOT_KEPT_NOTICE,
    MIC_READY_NOTICE,
    muted: mutedNotice(null),
    mutedFor: mutedNotice(3599),
  })) {
    add(`idle ${name}`, idle({ notice }));
  }
  add("tx cutoff", { kind: "tx", tuned: TUNED, elapsedSeconds: 40.2, emergency: false, pttLabel: "T" });
  add("tx emergency", { kind: "tx", tuned: TUNED, elapsedSeconds: 3599, emergency: true, pttLabel: "` (TILDE)" });
  for (const speakers of [[], ["2L14"], ["2L14", "1A-12", "K9-3"], ["2L14", "1A-12", "DISPATCH", "K9-3", "MEDIC 7", "ENG 51"]]) {
    add(`rx ${speakers.length}`, { kind: "rx", tuned: TUNED, speakers, emergency: false });
  }
  add("rx emergency", { kind: "rx", tuned: TUNED, speakers: ["2L14"], emergency: true });
  for (const speakers of [["2L14"], ["2L14", "1A-12", "DISPATCH", "K9-3", "MEDIC 7", "ENG 51"]]) {
    add(`rx deafened, not heard ${speakers.length}`, { kind: "rx", tuned: TUNED, speakers, emergency: false, unheard: true }, { deafened: true });
  }
  add("whisper", { kind: "whisper", tuned: TUNED });
  for (const reason of ["busy", "no_access", "muted", "no_target"]) add(`denied ${reason}`, { kind: "denied", tuned: TUNED, reason });
  add("entry", { kind: "entry", digits: "1069", error: null });
  add("entry full", { kind: "entry", digits: "106900", error: null });
  add("entry refused", { kind: "entry", digits: "12345", error: NOT_A_CHANNEL });
  for (const row of MENU_ROWS) add(`menu ${row}`, { kind: "menu", menu: { ...MENU, selected: row, micLevelPct: 0 } });
  add("menu ptt no talk key", { kind: "menu", menu: { ...MENU, selected: "ptt", pttBind: PTT_BUTTON_ROW, foot: PTT_BUTTON_FOOT } });
  add("menu no mic", { kind: "menu", menu: { ...MENU, device: "NO MIC", pttBind: "` (TILDE)", selected: "device", micLevelPct: null } });
  for (const cadNotified of [true, false]) add(`emergency ${cadNotified}`, { kind: "emergency", tuned: TUNED, cadNotified, callsign: CALLSIGN });
  for (const code of Object.values(CAPTURE_CODES)) {
    add(`nomic ${code}`, { kind: "nomic", tuned: TUNED, callsign: CALLSIGN, code });
  }
  for (const adding of [{}, { adding: true as const }]) {
    const code = { kind: "pairing", code: "QX7-4KD", requested: true, ...adding } as const;
    add(`pairing code ${"adding" in adding}`, { ...code, url: null });
    add(`pairing link ${"adding" in adding}`, { ...code, url: "https://cad.example/approve" });
  }
  add("pairing unreachable", { kind: "pairing", code: null, requested: true, url: null });
  add("pairing getting code", { kind: "pairing", code: null, requested: false, url: null });
  for (const phase of ["connecting", "tuning", "refused"] as const) add(`linking ${phase}`, { kind: "linking", phase });
  for (const reason of ["not_paired", "no_link", "no_channel"] as const) add(`blocked ${reason}`, { kind: "blocked", reason });
  add("offline", { kind: "offline", lastFreqKhz: 106900 });
  add("offline never tuned", { kind: "offline", lastFreqKhz: null });
  add("open elsewhere", { kind: "offline", lastFreqKhz: 106900, elsewhere: true });
  for (const auto of [true, false]) add(`update ${auto}`, { kind: "update", version: VERSION, auto });
  add("setup no mics", setup({ deviceCount: 0 }));
  add("setup mic", setup({}));
  for (const [name, micView] of Object.entries(MIC_VIEWS)) add(`setup ${name}`, setup({ micView }));
  cases.push(...communityMenus());
  add("adjust volume", idle(), { adjust: { kind: "vol", pct: 100 } });
  add("adjust channel", idle(), { adjust: { kind: "ch", label: "LEO RTO", freq: "106.900", index: 12, count: 16 } });

  // The flag marks beside DEV and DEAF, with the version or an error code at the right; the
  // screens whose tag is the channel's label, on a refused secure channel of the longest label.
  const LONG_REFUSED: TunedData = { ...REFUSED, label: "VHWY RTO" };
  const marks: [string, ScreenState][] = [
    ["tx refused", { kind: "tx", tuned: LONG_REFUSED, elapsedSeconds: 12, emergency: false, pttLabel: "T" }],
    ["denied refused", { kind: "denied", tuned: LONG_REFUSED, reason: "no_access" }],
    ["nomic refused", { kind: "nomic", tuned: LONG_REFUSED, callsign: CALLSIGN, code: "E13" }],
    ["whisper refused", { kind: "whisper", tuned: LONG_REFUSED }],
    ["none", idle()],
    ["secure", idle({ tuned: SECURE })],
    ["not allowed", idle({ tuned: REFUSED })],
    ["emer", { kind: "rx", tuned: SECURE, speakers: ["2L14"], emergency: true }],
    ["secure with code", { kind: "denied", tuned: REFUSED, reason: "busy" }],
  ];
  for (const [mark, state] of marks) {
    for (const [devOrigin, deafened] of [
      [false, false],
      [true, false],
      [false, true],
      [true, true],
    ]) {
      cases.push({ name: `flags ${mark} dev ${devOrigin} deaf ${deafened}`, state, version: VERSION, devOrigin, deafened });
    }
  }
  return cases;
}
