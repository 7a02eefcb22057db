// The menu the screen shows: its rows in order with their labels, the record built from the
// controller's menu and audio state, and each row's value text.

import { fxModeLabel, type FxMode } from "../audio/radioFx";
import { communityRowText, type CommunityRow } from "./communityRows";
import { PTT_BUTTON_FOOT, PTT_BUTTON_ROW } from "./lcdText";
import { micInUseLabel, type MenuRecord, type MenuRow, type Preset } from "./screenState";

export interface MenuInput {
  /** The community row under the cursor, or null when there are none. */
  communityRow: CommunityRow | null;
  communityRowArmed: boolean;
  menuRow: MenuRow;
  /** Playback volume 0..1. */
  volume: number;
  devices: readonly { label: string }[];
  deviceIndex: number;
  micMovedTo: string | null;
  micLive: boolean;
  menuKeyCapture: boolean;
  /** The talk key's label; null outside the desktop shell, where no key talks and the PTT button does. */
  pttLabel: string | null;
  presets: readonly Preset[];
  presetIndex: number;
  fxMode: FxMode;
  menuMicLevel: number | null;
}

export function menuRecord(m: MenuInput): MenuRecord {
  const community = communityRowText(m.communityRow, m.communityRowArmed);
  const device = micInUseLabel(m);
  // The community row's foot; where no talk key works, the PTT row's says where the button is.
  const foot =
    m.menuRow === "community" ? community.foot : m.menuRow === "ptt" && m.pttLabel === null ? PTT_BUTTON_FOOT : "";
  return {
    community: community.value,
    foot,
    volumePct: Math.round(m.volume * 100),
    device: device ?? (m.micLive ? "DEFAULT" : "NO MIC"),
    pttBind: m.pttLabel === null ? PTT_BUTTON_ROW : m.menuKeyCapture ? "PRESS A KEY" : m.pttLabel,
    presetLabel: m.presets[m.presetIndex]?.label ?? "--",
    fxLabel: fxModeLabel(m.fxMode),
    selected: m.menuRow,
    micLevelPct: m.menuMicLevel,
  };
}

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
