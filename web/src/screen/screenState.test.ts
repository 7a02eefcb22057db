import { LEGACY_CHANNEL_PLAN } from "../link/audioFrame";
import {
  DEAFENED_NOTICE,
  mutedNotice,
  PAIRING_NOT_KEPT_NOTICE,
  pressAgainNotice,
  SAVED_MIC_GONE_NOTICE,
  SETTINGS_NOT_KEPT_NOTICE,
} from "./notices";
import { MENU as menu, TUNED as tuned } from "./testing/screens";
import { chooseScreen, muteRemainingSeconds, type ScreenInput } from "./screenState";

/** A paired radio, linked and tuned, idle with a live microphone. */
const base: ScreenInput = {
  blockedReason: null,
  updateNotice: null,
  paired: true,
  addingCommunity: false,
  communityCount: 1,
  menuOpen: false,
  menu,
  pairingCode: null,
  pairingRequested: false,
  pairingUnreachable: false,
  approvalUrlShown: null,
  originRefusal: null,
  setupActive: false,
  wizard: null,
  devices: [{ label: "Headset Microphone" }, { label: "Podcast Mic 2" }],
  deviceIndex: 1,
  micMovedTo: null,
  pttLabel: "T",
  toggleLabel: "CTRL+SHIFT+R",
  scanView: null,
  entryDigits: "",
  entryError: null,
  emergencyActive: false,
  cadNotified: false,
  callsign: "UNIT",
  linkState: "open",
  tuned,
  deniedReason: null,
  ownTransmission: false,
  txElapsedSeconds: 0,
  whisperCount: 0,
  rxFloor: null,
  deafened: false,
  micLive: true,
  micCode: "E19",
  pressAgainNotice: null,
  deafenFlash: null,
  micNotice: null,
  mutedNotice: null,
  pairingNotKeptNotice: null,
  settingsNotice: null,
  settingsUnread: false,
  openElsewhere: false,
  presets: LEGACY_CHANNEL_PLAN,
  noChannelLeft: false,
};

const kind = (patch: Partial<ScreenInput>) => chooseScreen({ ...base, ...patch }).kind;
const unpaired: Partial<ScreenInput> = { paired: false, linkState: null, tuned: null };

describe("chooseScreen", () => {
  it("builds each kind with its fields", () => {
    expect(chooseScreen(base)).toEqual({
      kind: "idle",
      tuned,
      callsign: "UNIT",
      pttLabel: "T",
      notice: null,
      presets: LEGACY_CHANNEL_PLAN,
    });
    expect(chooseScreen({ ...base, ownTransmission: true, txElapsedSeconds: 2.4 })).toEqual({
      kind: "tx",
      tuned,
      elapsedSeconds: 2.4,
      emergency: false,
      pttLabel: "T",
    });
    expect(chooseScreen({ ...base, rxFloor: { callsigns: ["2L14", "1A"], emergency: true } })).toEqual({
      kind: "rx",
      tuned,
      speakers: ["2L14", "1A"],
      emergency: true,
    });
    // Deafened, a floor is on the channel but not heard until its audio arrives (dispatch's voice).
    const floor = { callsigns: ["2L14"], emergency: false };
    expect(chooseScreen({ ...base, deafened: true, rxFloor: floor })).toMatchObject({ kind: "rx", unheard: true });
    expect(chooseScreen({ ...base, deafened: true, rxFloor: { ...floor, voiced: true } })).not.toHaveProperty("unheard");
    expect(chooseScreen({ ...base, rxFloor: floor })).not.toHaveProperty("unheard");
    expect(chooseScreen({ ...base, emergencyActive: true, cadNotified: true })).toEqual({
      kind: "emergency",
      tuned,
      cadNotified: true,
      callsign: "UNIT",
    });
    expect(chooseScreen({ ...base, micLive: false, micCode: "E12" })).toEqual({
      kind: "nomic",
      tuned,
      callsign: "UNIT",
      code: "E12",
    });
    expect(chooseScreen({ ...base, entryDigits: "10", entryError: "NOT A CHANNEL" })).toEqual({
      kind: "entry",
      digits: "10",
      error: "NOT A CHANNEL",
    });
    expect(chooseScreen({ ...base, updateNotice: { version: "1.5.0", auto: true } })).toEqual({
      kind: "update",
      version: "1.5.0",
      auto: true,
    });
    expect(chooseScreen({ ...base, menuOpen: true })).toEqual({ kind: "menu", menu });
  });

  it("shows pairing with its fields, adding only during an add", () => {
    const pairing = {
      ...unpaired,
      pairingCode: "K7Q",
      pairingRequested: true,
      pairingUnreachable: true,
      approvalUrlShown: "https://x/a",
    };
    expect(chooseScreen({ ...base, ...pairing })).toEqual({
      kind: "pairing",
      code: "K7Q",
      requested: true,
      url: "https://x/a",
    });
    expect(chooseScreen({ ...base, addingCommunity: true, menuOpen: true })).toEqual({
      kind: "pairing",
      code: null,
      requested: false,
      url: null,
      adding: true,
    });
  });

  it.each([
    ["asked, and no server answered", true, true, true],
    ["asked, and the server answered (a refusal, or the first code still coming)", true, false, false],
    ["not asked yet, no server answered", false, true, false],
  ])("reads can't-reach only when asked and unreachable: %s", (_name, pairingRequested, pairingUnreachable, requested) => {
    expect(chooseScreen({ ...base, ...unpaired, pairingRequested, pairingUnreachable })).toMatchObject({ kind: "pairing", requested });
  });

  it("shows the set-up wizard with the selected microphone, or DEFAULT without one", () => {
    const setup = { setupActive: true, wizard: { step: "mic" as const, capturing: false }, scanView: { phase: "opening" as const } };
    expect(chooseScreen({ ...base, ...setup, entryDigits: "1" })).toEqual({
      kind: "setup",
      step: "mic",
      deviceLabel: "Podcast Mic 2",
      deviceIndex: 1,
      deviceCount: 2,
      bindingLabel: "T",
      toggleLabel: "CTRL+SHIFT+R",
      capturing: false,
      micView: { phase: "opening" },
    });
    expect(chooseScreen({ ...base, ...setup, devices: [], deviceIndex: 0 })).toMatchObject({
      deviceLabel: "DEFAULT",
      deviceCount: 0,
    });
  });

  it.each<[string, Partial<ScreenInput>, string]>([
    ["an unpaired radio with the menu open and no stored community", { ...unpaired, menuOpen: true, communityCount: 0 }, "pairing"],
    ["an unpaired radio with the menu open and a stored community", { ...unpaired, menuOpen: true }, "menu"],
    ["a refused press while pairing", { ...unpaired, blockedReason: "not_paired" }, "blocked"],
    ["an update notice over pairing", { ...unpaired, updateNotice: { version: "2", auto: false } }, "update"],
    ["a refusal over an update notice", { blockedReason: "no_link", updateNotice: { version: "2", auto: false } }, "blocked"],
    ["a refused server over pairing", { ...unpaired, originRefusal: "not_https" }, "server_refused"],
    ["a refused server over a paired radio", { originRefusal: "not_a_url" }, "server_refused"],
    ["a refused press over a refused server", { originRefusal: "not_https", blockedReason: "not_paired" }, "blocked"],
    ["unread settings over pairing and a refused server", { ...unpaired, settingsUnread: true, originRefusal: "not_https" }, "settings_unread"],
    ["a refused press over unread settings", { settingsUnread: true, blockedReason: "not_paired" }, "blocked"],
    ["pairing over the set-up wizard", { ...unpaired, setupActive: true, wizard: { step: "mic", capturing: false } }, "pairing"],
    ["the wizard over keypad entry", { setupActive: true, wizard: { step: "ptt", capturing: true }, entryDigits: "1" }, "setup"],
    ["an inactive wizard does not show", { setupActive: false, wizard: { step: "ptt", capturing: true } }, "idle"],
    ["keypad entry over an emergency", { entryDigits: "1", emergencyActive: true }, "entry"],
    ["an emergency over the menu", { emergencyActive: true, menuOpen: true }, "emergency"],
    ["an emergency with nothing tuned", { emergencyActive: true, menuOpen: true, tuned: null }, "menu"],
    ["the menu over the link state", { menuOpen: true, linkState: "connecting" }, "menu"],
    ["connecting", { linkState: "connecting" }, "linking"],
    ["open but untuned", { tuned: null, deniedReason: "busy" }, "linking"],
    ["a late denial over the own transmission", { deniedReason: "busy", ownTransmission: true }, "denied"],
    ["a denial over reception", { deniedReason: "busy", rxFloor: { callsigns: ["A"], emergency: false } }, "denied"],
    ["the own transmission over reception", { ownTransmission: true, rxFloor: { callsigns: ["A"], emergency: false } }, "tx"],
    ["a whisper during a normal floor", { whisperCount: 1, rxFloor: { callsigns: ["A"], emergency: false } }, "whisper"],
    ["a whisper during an emergency floor", { whisperCount: 1, rxFloor: { callsigns: ["A"], emergency: true } }, "rx"],
    ["a whisper with no floor", { whisperCount: 2, micLive: false }, "whisper"],
    ["reception with a dead microphone", { micLive: false, rxFloor: { callsigns: ["A"], emergency: false } }, "rx"],
    ["the link dropped", { linkState: "closed" }, "offline"],
    ["no link at all", { linkState: null, tuned: null }, "offline"],
  ])("%s", (_name, patch, want) => expect(kind(patch)).toBe(want));

  it("keeps the last tuned frequency while offline", () => {
    expect(chooseScreen({ ...base, linkState: "closed" })).toEqual({ kind: "offline", lastFreqKhz: 106900 });
    expect(chooseScreen({ ...base, linkState: "closed", tuned: null })).toEqual({ kind: "offline", lastFreqKhz: null });
    expect(chooseScreen({ ...base, linkState: "closed", openElsewhere: true })).toEqual({
      kind: "offline",
      lastFreqKhz: 106900,
      elsewhere: true,
    });
  });

  it("shows the first notice that is set: press again, deafen flash, microphone notice, settings not kept, muted notice, pairing not kept", () => {
    const muted = mutedNotice(null);
    const notice = (patch: Partial<ScreenInput>) => {
      const s = chooseScreen({ ...base, ...patch });
      return s.kind === "idle" ? s.notice : undefined;
    };
    const again = pressAgainNotice("T");
    expect(notice({ pressAgainNotice: again, deafenFlash: DEAFENED_NOTICE, mutedNotice: muted })).toBe(again);
    expect(notice({ deafenFlash: DEAFENED_NOTICE, micNotice: SAVED_MIC_GONE_NOTICE, mutedNotice: muted })).toBe(DEAFENED_NOTICE);
    expect(notice({ micNotice: SAVED_MIC_GONE_NOTICE, settingsNotice: SETTINGS_NOT_KEPT_NOTICE })).toBe(SAVED_MIC_GONE_NOTICE);
    expect(notice({ settingsNotice: SETTINGS_NOT_KEPT_NOTICE, mutedNotice: muted })).toBe(SETTINGS_NOT_KEPT_NOTICE);
    expect(notice({ mutedNotice: muted, pairingNotKeptNotice: PAIRING_NOT_KEPT_NOTICE })).toBe(muted);
    expect(notice({ pairingNotKeptNotice: PAIRING_NOT_KEPT_NOTICE })).toBe(PAIRING_NOT_KEPT_NOTICE);
  });
});

describe("muteRemainingSeconds", () => {
  it.each([
    [1000, 990_000, 0, 10],
    [1000, 990_001, 0, 10],
    [1000, 999_999, 0, 1],
    [1000, 1_000_000, 0, 0],
    [1000, 1_005_000, 0, 0],
    [1000, 990_000, 4.5, 6],
    [1000, 990_000, -2, 12],
  ])("until %s, now %s ms, offset %s s: %s s", (until, now, offset, left) =>
    expect(muteRemainingSeconds(until, now, offset)).toBe(left),
  );
});
