// The menu's rows and what LEFT, RIGHT and SELECT do on each, as plain decisions; the
// controller carries them out.
import type { Preset } from "../link/audioFrame";
import { FX_MODES, type FxMode } from "../audio/radioFx";
import type { PttCatalogEntry } from "../host/talkKey";
import { MENU_ROWS } from "../screen/menuScreen";
import { wrapIndex } from "../screen/wrapIndex";
import type { MenuRow } from "../screen/screenState";

/** The row UP (-1) or DOWN (+1) moves to, wrapping at both ends. */
export function stepMenuRow(row: MenuRow, step: number): MenuRow {
  const at = MENU_ROWS.indexOf(row);
  return MENU_ROWS[wrapIndex(at + step, MENU_ROWS.length)]!;
}

/** Volume moved by 0.05 a step, to the nearest hundredth (halves up), within 0..1. */
export function stepVolume(volume: number, step: number): number {
  const hundredths = Math.floor((volume + step * 0.05) * 100 + 0.5 + 1e-9);
  return Math.min(1, Math.max(0, hundredths / 100));
}

export function stepFxMode(mode: FxMode, step: number): FxMode {
  return FX_MODES[wrapIndex(FX_MODES.indexOf(mode) + step, FX_MODES.length)]!;
}

export interface MenuContext {
  /** The desktop shell catches a talk key; outside it the PTT row has nothing to change. */
  talkKeys: boolean;
  volume: number;
  presets: readonly Preset[];
  presetIndex: number;
  fxMode: FxMode;
  catalogue: readonly PttCatalogEntry[];
  catalogueIndex: number;
  communityRowCount: number;
  communityRowIndex: number;
}

export type MenuChange =
  | { kind: "none" }
  | { kind: "volume"; volume: number }
  | { kind: "device"; step: number }
  | { kind: "ptt"; catalogueIndex: number; entry: PttCatalogEntry }
  | { kind: "preset"; presetIndex: number; preset: Preset }
  | { kind: "fx"; fxMode: FxMode }
  | { kind: "community"; communityRowIndex: number };

/** LEFT (-1) or RIGHT (+1) on the selected row. */
export function menuValueChange(row: MenuRow, step: number, ctx: MenuContext): MenuChange {
  switch (row) {
    case "volume":
      return { kind: "volume", volume: stepVolume(ctx.volume, step) };
    case "device":
      return { kind: "device", step };
    case "ptt": {
      if (!ctx.talkKeys || ctx.catalogue.length === 0) return { kind: "none" };
      const catalogueIndex = wrapIndex(ctx.catalogueIndex + step, ctx.catalogue.length);
      return { kind: "ptt", catalogueIndex, entry: ctx.catalogue[catalogueIndex]! };
    }
    case "presets": {
      if (ctx.presets.length === 0) return { kind: "none" };
      const presetIndex = wrapIndex(ctx.presetIndex + step, ctx.presets.length);
      return { kind: "preset", presetIndex, preset: ctx.presets[presetIndex]! };
    }
    case "fx":
      return { kind: "fx", fxMode: stepFxMode(ctx.fxMode, step) };
    case "community":
      if (ctx.communityRowCount === 0) return { kind: "none" };
      return { kind: "community", communityRowIndex: wrapIndex(ctx.communityRowIndex + step, ctx.communityRowCount) };
    default:
      return { kind: "none" };
  }
}

export type MenuSelect = "community" | "setup" | "ptt-capture" | "none" | "close";

/**
 * What SELECT does on a row of the open menu (the community row asks its own action); without
 * talk keys (outside the desktop shell) no key can be captured on the PTT row.
 */
export function menuSelect(row: MenuRow, talkKeys: boolean): MenuSelect {
  if (row === "community") return "community";
  if (row === "setup") return "setup";
  if (row === "ptt") return talkKeys ? "ptt-capture" : "none";
  return "close";
}
