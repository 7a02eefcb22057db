// The notices the controller puts on the idle screen in place of its second line and foot.

import { formatMinSec, PTT_BUTTON } from "./lcdText";
import { shortMicName } from "./names";
import type { Notice } from "./screenState";

export const SAVED_MIC_GONE_NOTICE: Notice = Object.freeze({ sub: "SAVED MIC GONE", foot: "USING DEFAULT" });
/** The page's storage refused the community file: the pairing works until the page is closed. */
export const PAIRING_NOT_KEPT_NOTICE: Notice = Object.freeze({ sub: "PAIRING NOT KEPT", foot: "BROWSER STORAGE FULL" });
/** A save of the settings failed: what the player changes lasts until the radio is closed. */
export const SETTINGS_NOT_KEPT_NOTICE: Notice = Object.freeze({ sub: "CAN'T SAVE", foot: "SETTINGS NOT KEPT" });
export const MIC_READY_NOTICE: Notice = Object.freeze({ foot: "MIC READY" });
/**
 * The idle screen's notice while the talk key (or without one, null, the PTT button) is still
 * down from a press whose talk has ended: holding on sends nothing, a fresh press talks.
 */
export function pressAgainNotice(key: string | null): Notice {
  return { foot: `PRESS ${key ?? PTT_BUTTON} AGAIN` };
}
/** The microphone in use went away while it ran; the radio took the one named by `label`. */
export function micLostNotice(label: string): Notice {
  return { sub: "MIC LOST", foot: `USING ${shortMicName(label)}` };
}
export const DEAFEN_FLASH_MS = 1500;
export const DEAFENED_NOTICE: Notice = Object.freeze({ sub: "DEAFENED", foot: "DISPATCH ONLY" });
export const HEARING_ALL_NOTICE: Notice = Object.freeze({ sub: "HEARING ALL" });

/** The idle screen's notice while muted; `remaining` null means until unmuted. */
export function mutedNotice(remaining: number | null): Notice {
  return {
    sub: "MUTED - DISPATCH",
    foot: remaining === null ? "UNTIL UNMUTED" : `BACK IN ${formatMinSec(remaining)}`,
  };
}
