// The screen record of one render, from the controller's state and derived values.
import { NOT_A_CHANNEL } from "../screen/lcdText";
import { PAIRING_NOT_KEPT_NOTICE, pressAgainNotice, SETTINGS_NOT_KEPT_NOTICE } from "../screen/notices";
import { menuRecord } from "../screen/menuScreen";
import type { DerivedValues } from "./derived";
import { chooseScreen, type ScreenState } from "../screen/screenState";
import type { ControllerState } from "./store";

/**
 * The entry the screen shows: the digits being typed with their error, or else, for a moment,
 * a keypad frequency the server refused.
 */
export function shownEntry(s: Pick<ControllerState, "entryDigits" | "entryError" | "refusedTune">): {
  digits: string;
  error: string | null;
} {
  if (s.entryDigits === "" && s.refusedTune !== null) return { digits: s.refusedTune, error: NOT_A_CHANNEL };
  return { digits: s.entryDigits, error: s.entryError };
}

/**
 * The digits the keypad goes on from: none once an entry was refused, so that the next digit
 * starts a new entry while the refused one still shows with its error.
 */
export function keypadEntry(s: Pick<ControllerState, "entryDigits" | "entryError">): string {
  return s.entryError !== null ? "" : s.entryDigits;
}

export function screenOf(s: ControllerState, d: DerivedValues): ScreenState {
  const entry = shownEntry(s);
  const pttLabel = s.desktopKeys ? d.pttLabel : null;
  return chooseScreen({
    blockedReason: s.blockedReason,
    updateNotice: s.updateNotice,
    paired: d.token !== null,
    addingCommunity: s.addingCommunity,
    communityCount: s.communityFile.communities.length,
    menuOpen: s.menuOpen,
    menu: menuRecord({
      communityRow: d.communityRows[s.communityRowIndex] ?? null,
      communityRowArmed: s.communityRowArmed,
      menuRow: s.menuRow,
      volume: s.volume,
      devices: s.devices,
      deviceIndex: s.deviceIndex,
      micMovedTo: s.micMovedTo,
      micLive: s.micLive,
      menuKeyCapture: s.menuKeyCapture,
      pttLabel,
      presets: d.presets,
      presetIndex: s.presetIndex,
      fxMode: s.fxMode,
      menuMicLevel: s.menuMicLevel,
    }),
    pairingCode: s.pairingCode,
    pairingRequested: s.pairingRequested,
    pairingUnreachable: s.pairingUnreachable,
    approvalUrlShown: s.approvalUrlShown,
    originRefusal: s.originRefusal,
    setupActive: d.setupActive,
    wizard: s.wizard,
    devices: s.devices,
    deviceIndex: s.deviceIndex,
    micMovedTo: s.micMovedTo,
    pttLabel,
    toggleLabel: s.desktopKeys ? s.toggleLabel : null,
    scanView: s.scanView,
    entryDigits: entry.digits,
    entryError: entry.error,
    emergencyActive: s.emergencyActive,
    cadNotified: s.cadNotified,
    callsign: s.callsign,
    linkState: s.linkState,
    tuned: s.tuned,
    deniedReason: s.deniedReason,
    ownTransmission: s.ownTransmission,
    txElapsedSeconds: s.txElapsedSeconds,
    whisperCount: s.whispers.size,
    rxFloor: s.rxFloor,
    deafened: s.deafened,
    micLive: s.micLive,
    micCode: s.micCode,
    pressAgainNotice: s.talkKeyDown && !s.keyHeld ? pressAgainNotice(pttLabel) : null,
    deafenFlash: s.deafenFlash,
    micNotice: s.micNotice,
    mutedNotice: d.mutedNotice,
    pairingNotKeptNotice: s.pairingNotKept ? PAIRING_NOT_KEPT_NOTICE : null,
    settingsNotice: s.settingsNotice === "due" ? SETTINGS_NOT_KEPT_NOTICE : null,
    settingsUnread: s.settingsUnread,
    openElsewhere: s.openElsewhere,
    presets: d.presets,
    noChannelLeft: d.presets.length > 0 && d.presets.every((p) => s.refusedKhz.includes(p.freqKhz)),
  });
}
