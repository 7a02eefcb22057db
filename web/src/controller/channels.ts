// Channel choice: which preset the radio tunes when it links, whether a changed channel list
// moves it, and which tuned frequency is remembered for the community.
import type { Preset } from "../link/audioFrame";

export interface ChosenChannel {
  preset: Preset;
  index: number;
}

/**
 * The channel to tune when linked and untuned: the remembered frequency, then (for the legacy
 * community only) the saved channel index, then the first open channel, then the first one.
 * Frequencies the server has refused (`refused`, kHz) are passed over.
 */
export function chooseChannel(
  presets: readonly Preset[],
  lastKhz: number | null,
  legacyIndex: number,
  legacy: boolean,
  refused: readonly number[] = [],
): ChosenChannel | null {
  const allowed = (p: Preset) => !refused.includes(p.freqKhz);
  if (lastKhz !== null && !refused.includes(lastKhz)) {
    const index = presets.findIndex((p) => p.freqKhz === lastKhz);
    if (index >= 0) return { preset: presets[index]!, index };
  }
  const atLegacy = presets[legacyIndex];
  if (legacy && Number.isInteger(legacyIndex) && legacyIndex >= 0 && atLegacy && allowed(atLegacy)) {
    return { preset: atLegacy, index: legacyIndex };
  }
  const open = presets.findIndex((p) => !p.secure && allowed(p));
  const index = open >= 0 ? open : presets.findIndex(allowed);
  return index >= 0 ? { preset: presets[index]!, index } : null;
}

/** The channel position that a confirmed tune lands on: the current one when it matches. */
export function presetIndexForTuned(presets: readonly Preset[], khz: number, current: number): number {
  if (presets[current]?.freqKhz === khz) return current;
  const index = presets.findIndex((p) => p.freqKhz === khz);
  return index >= 0 ? index : current;
}

/** The kHz of a frequency as sent in "tune" (digits, or the display form with a point), or null. */
export function khzOfFreq(freq: string): number | null {
  if (!/^\d+(\.\d{3})?$/.test(freq)) return null;
  return Number(freq.replace(".", ""));
}

export type ChannelListPlan = { kind: "keep" } | { kind: "defer" } | { kind: "tune"; preset: Preset; index: number };

const holds = (presets: readonly Preset[], khz: number) => presets.some((p) => p.freqKhz === khz);

/**
 * What a changed channel list does to the tuned channel: nothing while it is still listed (or
 * was a keypad frequency to begin with), wait while the radio is busy, else tune afresh.
 */
export function planChannelListChange(
  before: readonly Preset[],
  after: readonly Preset[],
  tunedKhz: number | null,
  busy: boolean,
): ChannelListPlan {
  if (tunedKhz === null || after.length === 0 || holds(after, tunedKhz) || !holds(before, tunedKhz)) {
    return { kind: "keep" };
  }
  if (busy) return { kind: "defer" };
  const chosen = chooseChannel(after, null, 0, false);
  return chosen ? { kind: "tune", ...chosen } : { kind: "keep" };
}

/** The tuned frequency to store as the community's last channel, or null to store nothing. */
export function lastKhzToRemember(
  activeGid: string | null,
  tunedGid: string | null,
  tunedKhz: number | null,
  presets: readonly Preset[],
): number | null {
  if (activeGid === null || activeGid !== tunedGid || tunedKhz === null) return null;
  return holds(presets, tunedKhz) ? tunedKhz : null;
}
