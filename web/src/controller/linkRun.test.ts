// The link run and the talk, deafen and emergency actions over the real RadioLink on an
// in-memory socket, with recording stand-ins for the player, the capture and the cues.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { screenLayout } from "../screen/lcdLayout";
import { MENU_ROWS } from "../screen/menuScreen";
import { encodeAudioFrame } from "../link/audioFrame";
import { RadioLink } from "../link/radioLink";
import { FakeSocket } from "../link/testing/fakeSocket";
import type { CommunityFile } from "../link/communities";
import { createActions } from "./actions";
import { SILENCE_RESTARTS, startLinkRun } from "./linkRun";
import { deriveValues } from "./derived";
import { keypadEntry, screenOf } from "./screenFromState";
import { ControllerStore, initialState } from "./store";

const paired: CommunityFile = {
  v: 1,
  active_gid: "qv",
  communities: [{ gid: "qv", name: "Quenvale", icon_url: null, token: "tok", channels: null, rev: 0, last_khz: null }],
};
const withChannels: CommunityFile = {
  ...paired,
  communities: [
    {
      ...paired.communities[0]!,
      channels: [
        { name: "LEO RTO", freq_khz: 106900, access: "open", bridged: false },
        { name: "TOW", freq_khz: 81000, access: "open", bridged: false },
      ],
    },
  ],
};
const TUNED = { freq: "106900", freq_khz: 106900, label: "LEO RTO", secure: false, authorized: true, callsign: "1A-12" };

function rig(file: CommunityFile = paired) {
  const store = new ControllerStore(initialState(file));
  store.set({ settings: {} as never, micLive: true });
  const calls: string[] = [];
  store.objects.player = {
    beginTransmission: () => calls.push("begin"),
    endTransmission: () => calls.push("end"),
    push: () => calls.push("push"),
  } as never;
  // The capture's close runs until `closeDone` (the last frames said before the release sent).
  let afterClose: (() => void)[] = [];
  const closeDone = () => afterClose.splice(0).forEach((fn) => fn());
  store.objects.capture = {
    setTransmitting: (on: boolean, at?: number) => calls.push(`gate ${on}${at === undefined ? "" : " at"}`),
    wakeForTalk: () => {
      closeDone();
      calls.push("wake capture");
    },
    afterClose: (fn: () => void) => afterClose.push(fn),
  } as never;
  const cues = {
    emergency: () => calls.push("cue emergency"),
    refusal: () => calls.push("cue refusal"),
    txGranted: () => calls.push("cue chirp"),
  };
  let socket: FakeSocket | null = null;
  const end = startLinkRun(store, "qv", "tok", {
    createLink: (url, events) =>
      new RadioLink(url, events, { socketFactory: (u) => (socket = new FakeSocket(u)), random: () => 0.5 }),
    fetchProfile: () => new Promise(() => {}),
    cues,
  });
  const actions = createActions(store, {
    adjustOverlay: { start() {}, end() {}, changed() {}, dispose() {} },
    wizard: { select() {}, back() {}, deviceStep() {} },
    refusal: cues.refusal,
  });
  const server = (type: string, data?: unknown) => socket!.serverJson(data === undefined ? { type } : { type, data });
  const sent = () => socket!.texts.map((m) => (m as { type: string }).type);
  return { store, calls, closeDone, end, actions, server, sent, socket: () => socket!, open: () => socket!.serverOpen() };
}

describe("a link run", () => {
  let r: ReturnType<typeof rig>;
  beforeEach(() => {
    r = rig();
  });

  it("refuses a press until tuned, then keys, opens the gate on the grant and stops on release", () => {
    r.actions.onPttPress();
    expect(r.store.get().blockedReason).toBe("no_link");
    r.open();
    r.actions.onPttPress();
    expect(r.store.get().blockedReason).toBe("no_channel");
    expect(r.calls.filter((c) => c === "cue refusal")).toHaveLength(2);
    r.server("tuned", TUNED);
    expect(r.store.get()).toMatchObject({ linkState: "open", tunedGid: "qv", callsign: "1A-12" });
    expect(r.calls).not.toContain("wake capture");
    r.actions.onPttPress();
    expect(r.sent()).toContain("tx_start");
    // The capture wakes with the floor request, before any answer.
    expect(r.calls.at(-1)).toBe("wake capture");
    expect(r.store.get().keyHeld).toBe(true);
    expect(r.calls).not.toContain("gate true at");
    r.server("tx_granted");
    // The gate opens from the press's moment, and closes at the release's.
    expect(r.calls.slice(-2)).toEqual(["gate true at", "cue chirp"]);
    expect(r.store.get().ownTransmission).toBe(true);
    r.actions.onPttRelease();
    expect(r.calls.at(-1)).toBe("gate false at");
    expect(r.store.get().keyHeld).toBe(false);
    // "tx_stop" follows the frames said before the release.
    expect(r.sent()).not.toContain("tx_stop");
    r.closeDone();
    expect(r.sent().at(-1)).toBe("tx_stop");
    r.actions.onPttRelease();
    r.closeDone();
    expect(r.sent().filter((t) => t === "tx_stop")).toHaveLength(1);
    // A press while the last frames are still on their way stops that transmission first.
    r.actions.onPttPress();
    r.server("tx_granted");
    r.actions.onPttRelease();
    r.actions.onPttPress();
    expect(r.sent().slice(-2)).toEqual(["tx_stop", "tx_start"]);
  });

  it("asks for the floor again while the key is held after the server ended it for silence", () => {
    r.open();
    r.server("tuned", TUNED);
    r.actions.onPttPress();
    const starts = () => r.sent().filter((t) => t === "tx_start").length;
    for (let n = 1; n <= SILENCE_RESTARTS; n++) {
      r.server("tx_granted");
      r.server("tx_end", { reason: "silence", speaker_id: 12 });
      expect(starts()).toBe(n + 1);
      expect(r.store.get().keyHeld).toBe(true);
    }
    // A capture that never delivers does not ask for ever.
    r.server("tx_granted");
    r.server("tx_end", { reason: "silence", speaker_id: 12 });
    expect(starts()).toBe(SILENCE_RESTARTS + 1);
    expect(r.store.get().keyHeld).toBe(false);
    // Another end, or one after the release, asks for nothing.
    r.actions.onPttPress();
    r.server("tx_granted");
    r.server("tx_end", { reason: "released", speaker_id: 12 });
    r.actions.onPttPress();
    r.server("tx_granted");
    r.actions.onPttRelease();
    r.closeDone();
    r.server("tx_end", { reason: "silence", speaker_id: 12 });
    expect(starts()).toBe(SILENCE_RESTARTS + 3);
  });

  it.each([
    ["on the air", ["tx_granted"], []],
    ["waiting for the floor", [], ["tx_granted"]],
  ])("ends the talk for silence without asking again when the microphone was lost %s", (_when, before, after) => {
    r.open();
    r.server("tuned", TUNED);
    r.actions.onPttPress();
    for (const type of before) r.server(type);
    r.store.set({ micLive: false }); // the capture's loss
    for (const type of after) r.server(type);
    r.calls.length = 0;
    r.server("tx_end", { reason: "silence", speaker_id: 12 });
    expect(r.sent().filter((t) => t === "tx_start")).toHaveLength(1);
    expect(r.store.get()).toMatchObject({ keyHeld: false, ownTransmission: false });
    expect(r.calls).toContain("gate false");
    expect(r.calls).not.toContain("wake capture");
  });

  it("ignores a press while hidden, without a tone", () => {
    r.store.set({ hidden: true });
    r.actions.onPttPress();
    expect(r.calls).toEqual([]);
    expect(r.store.get().blockedReason).toBeNull();
  });

  it("keeps the player's transmission open while a whisper outlives the floor", () => {
    r.open();
    r.server("tuned", TUNED);
    r.server("tx_begin", { callsign: "1A-14", emergency: false });
    r.server("whisper_begin", { speaker_id: 7, callsign: "DISPATCH" });
    expect(r.calls.filter((c) => c === "begin")).toHaveLength(1);
    r.server("tx_end", { reason: "released" });
    expect(r.store.get().rxFloor).toBeNull();
    expect(r.calls).not.toContain("end");
    r.server("whisper_end", { reason: "done", speaker_id: 7 });
    expect(r.calls.filter((c) => c === "end")).toHaveLength(1);
  });

  it("plays the emergency cue once for a floor joined mid-emergency", () => {
    r.open();
    r.server("tuned", { ...TUNED, floor: { callsign: "1A-14", emergency: true } });
    r.server("tx_begin", { callsign: "1A-14", emergency: true });
    expect(r.calls.filter((c) => c === "cue emergency")).toHaveLength(1);
    expect(r.store.get().rxFloor).toEqual({ callsigns: ["1A-14"], emergency: true });
  });

  it("flashes a deafen change once, and refuses deafen without a link", () => {
    r.actions.onDeafenToggle();
    expect(r.store.get()).toMatchObject({ deafened: false, blockedReason: "no_link" });
    r.open();
    r.actions.onDeafenToggle();
    expect(r.store.get()).toMatchObject({ deafened: true, deafenFlash: { sub: "DEAFENED" } });
    r.store.set({ deafenFlash: null });
    r.server("deafen_ack", { active: true });
    expect(r.store.get().deafenFlash).toBeNull();
  });

  it("tears down in order: tx_stop, emergency end, close", () => {
    r.open();
    r.server("tuned", TUNED);
    r.actions.onPttPress();
    r.server("emergency_ack", { cad: true, scope: null, air: true });
    expect(r.store.get()).toMatchObject({ emergencyActive: true, cadNotified: true });
    const socket = r.socket();
    r.end();
    expect(socket.texts.slice(-2)).toEqual([{ type: "tx_stop" }, { type: "emergency", data: { active: false } }]);
    expect(socket.closeCalls).toBe(1);
    expect(r.store.get()).toMatchObject({ linkState: "closed", emergencyActive: false, tuned: null, keyHeld: false });
    expect(r.store.objects.link).toBeNull();
  });

  it("ends an emergency locally when cancelled while the link is down", () => {
    r.open();
    r.server("emergency_ack", { cad: false, scope: null, air: true });
    r.socket().serverClose();
    r.actions.onEmergencyCancel();
    expect(r.store.get().emergencyActive).toBe(false);
  });

  it("revokes the token on an authentication failure of the profile", async () => {
    const store = new ControllerStore(initialState(paired));
    const profile = vi.fn().mockResolvedValue({ kind: "auth" });
    const end = startLinkRun(store, "qv", "tok", {
      createLink: (url, events) => new RadioLink(url, events, { socketFactory: (u) => new FakeSocket(u) }),
      fetchProfile: profile,
    });
    (store.objects.link as unknown as { socket: FakeSocket }).socket.serverOpen();
    await vi.waitFor(() => expect(store.get().communityFile.communities[0]!.token).toBeNull());
    expect(profile).toHaveBeenCalledWith("tok");
    end();
  });
});

describe("a link run, when the link or the channel changes under it", () => {
  const screen = (r: ReturnType<typeof rig>) => screenOf(r.store.get(), deriveValues(r.store.get(), null));

  it.each([
    [true, "PRESS T TO TALK", "PRESS T TO STOP"],
    [false, "HOLD PTT TO TALK", "RELEASE PTT TO STOP"],
  ])("names the talk key only where the desktop shell catches it (%s)", (desktopKeys, idleFoot, txFoot) => {
    const r = rig();
    r.store.set({ desktopKeys });
    r.open();
    r.server("tuned", TUNED);
    expect(screenLayout(screen(r)).foot).toBe(idleFoot);
    r.actions.onPttPress();
    r.server("tx_granted");
    expect(screenLayout(screen(r)).foot).toBe(txFoot);
  });

  it.each([
    [true, "T", "PRESS A KEY", ""],
    [false, "BUTTON", "BUTTON", "PTT IS ON THE LEFT"],
  ])("offers the menu's PTT row only where the desktop shell catches a key (%s)", (desktopKeys, value, onSelect, foot) => {
    const r = rig();
    r.store.set({ desktopKeys });
    r.open();
    r.server("tuned", TUNED);
    r.actions.onMenuToggle();
    r.actions.onNavDown();
    r.actions.onNavDown();
    const menu = () => {
      const s = screen(r);
      return s.kind === "menu" ? s.menu : null;
    };
    expect(menu()).toMatchObject({ selected: "ptt", pttBind: value, foot });
    r.actions.onNavRight();
    expect(r.store.get().binding === null).toBe(!desktopKeys);
    r.actions.onNavLeft();
    r.actions.onNavSelect();
    expect(r.store.get().menuKeyCapture).toBe(desktopKeys);
    expect(menu()).toMatchObject({ pttBind: onSelect, foot });
    r.actions.dispose();
  });

  // The way back to set-up: the menu opens on the row it was left on, and UP or DOWN reach SETUP.
  it.each(MENU_ROWS.map((row) => [row]))("reopens the menu on %s, from where DOWN reaches SETUP and SELECT starts set-up", (row) => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    const selected = () => {
      const s = screen(r);
      return s.kind === "menu" ? s.menu.selected : null;
    };
    r.actions.onMenuToggle();
    while (selected() !== row) r.actions.onNavDown();
    r.actions.onMenuToggle();
    r.actions.onMenuToggle();
    expect(selected()).toBe(row);
    for (let i = 0; i < MENU_ROWS.length && selected() !== "setup"; i++) r.actions.onNavDown();
    r.actions.onNavSelect();
    expect(r.store.get()).toMatchObject({ menuOpen: false, wizard: { step: "mic" } });
  });

  it("deafened, shows a floor as on the channel until its audio reaches the radio", () => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    r.actions.onDeafenToggle();
    r.server("deafen_ack", { active: true });
    const floor = () => r.server("tx_begin", { callsign: "1A-14", emergency: false });
    floor();
    expect(screen(r)).toMatchObject({ kind: "rx", speakers: ["1A-14"], unheard: true });
    // Dispatch speaks to a deafened radio: its voice arrives, and the screen says it is heard.
    r.socket().serverMessage(encodeAudioFrame(0, new Uint8Array([1, 2, 3])).buffer);
    expect(screen(r)).not.toHaveProperty("unheard");
    expect(r.calls).toContain("push");
    r.server("tx_end");
    floor();
    expect(screen(r)).toMatchObject({ kind: "rx", unheard: true });
    r.actions.onDeafenToggle();
    expect(screen(r)).not.toHaveProperty("unheard");
  });

  it("returns talk to idle when the link drops during the player's own transmission", () => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    r.actions.onPttPress();
    r.server("tx_granted");
    expect(screen(r).kind).toBe("tx");
    r.socket().serverClose(1006);
    expect(r.store.get()).toMatchObject({ ownTransmission: false, keyHeld: false, linkState: "closed" });
    expect(r.store.objects.pttKeyed).toBe(false);
    expect(r.calls.at(-1)).toBe("gate false");
    expect(screen(r).kind).toBe("offline");
  });

  // The lost link ended the talk; holding on through the reconnect sends nothing, and the screen
  // asks for a fresh press until the key comes up.
  it.each([
    [true, "PRESS T AGAIN", "PRESS T TO TALK"],
    [false, "PRESS PTT AGAIN", "HOLD PTT TO TALK"],
  ])("asks for a fresh press when the link comes back under a held key (desktop keys %s)", (desktopKeys, held, released) => {
    vi.useFakeTimers();
    try {
      const r = rig();
      r.store.set({ desktopKeys });
      r.open();
      r.server("tuned", TUNED);
      r.actions.onPttPress();
      r.server("tx_granted");
      const before = r.socket();
      before.serverClose(1006);
      vi.advanceTimersByTime(1000);
      expect(r.socket()).not.toBe(before);
      r.open();
      r.server("tuned", TUNED);
      expect(screen(r)).toMatchObject({ kind: "idle" });
      expect(screenLayout(screen(r)).foot).toBe(held);
      r.actions.onPttRelease();
      expect(screenLayout(screen(r)).foot).toBe(released);
      expect(r.sent()).not.toContain("tx_start");
      expect(r.sent()).not.toContain("tx_stop");
      // The fresh press talks.
      r.actions.onPttPress();
      expect(r.sent()).toContain("tx_start");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[string, (r: ReturnType<typeof rig>) => void]>([
    ["a denial", (r) => (r.server("tuned", TUNED), r.actions.onPttPress(), r.server("tx_denied", { reason: "busy" }))],
    ["the end of the floor", (r) => (r.server("tuned", TUNED), r.actions.onPttPress(), r.server("tx_granted"), r.server("tx_end", { reason: "cutoff" }))],
    ["a press refused while untuned", (r) => (r.actions.onPttPress(), r.server("tuned", TUNED))],
  ])("asks for a fresh press after %s under a held key", (_what, talkEnds) => {
    const r = rig();
    r.store.set({ desktopKeys: true });
    r.open();
    talkEnds(r);
    r.store.set({ deniedReason: null, blockedReason: null });
    expect(screenLayout(screen(r)).foot).toBe("PRESS T AGAIN");
    r.actions.onPttRelease();
    expect(screenLayout(screen(r)).foot).toBe("PRESS T TO TALK");
  });

  it.each<[string, (r: ReturnType<typeof rig>) => void, (r: ReturnType<typeof rig>) => void]>([
    ["a floor, then tuned without one", (r) => r.server("tx_begin", { callsign: "1A-14", emergency: false }), (r) => r.server("tuned", TUNED)],
    [
      "a whisper, then tuned without a floor",
      (r) => r.server("whisper_begin", { speaker_id: 7, callsign: "DISPATCH" }),
      (r) => r.server("tuned", TUNED),
    ],
    ["a floor, then the end of the run", (r) => r.server("tx_begin", { callsign: "1A-14", emergency: false }), (r) => r.end()],
    ["a floor, then a dropped link", (r) => r.server("tx_begin", { callsign: "1A-14", emergency: false }), (r) => r.socket().serverClose(1006)],
  ])("closes the player's transmission once for %s", (_what, start, stop) => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    start(r);
    expect(r.calls.filter((c) => c === "begin")).toHaveLength(1);
    stop(r);
    expect(r.calls.filter((c) => c === "end")).toHaveLength(1);
    expect(r.store.get()).toMatchObject({ rxFloor: null });
    expect(r.store.get().whispers.size).toBe(0);
  });

  it("shows a refused keypad frequency once, and the next entry starts clean", () => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    r.actions.onEntryChange("123450");
    r.actions.onTune("123450");
    expect(screen(r).kind).toBe("idle");
    r.server("tune_rejected", { reason: "not_a_channel" });
    expect(screen(r)).toEqual({ kind: "entry", digits: "123450", error: "NOT A CHANNEL" });
    r.actions.onEntryChange("1");
    expect(screen(r)).toEqual({ kind: "entry", digits: "1", error: null });
    r.actions.onEntryChange("");
    expect(screen(r).kind).toBe("idle");
  });

  // The keypad adds its digit to the entry it is given (keypadEntry).
  const typeDigit = (r: ReturnType<typeof rig>, digit: string) => r.actions.onEntryChange(keypadEntry(r.store.get()) + digit);
  it.each<[string, (r: ReturnType<typeof rig>) => void]>([
    ["when the entry is cleared", (r) => r.actions.onEntryChange("")],
    ["when the next digit is typed", () => undefined],
  ])("leaves an invalid entry and its error behind %s", (_when, before) => {
    const r = rig();
    r.open();
    r.server("tuned", TUNED);
    r.actions.onEntryChange("81000");
    r.actions.onEntryInvalid();
    expect(screen(r)).toEqual({ kind: "entry", digits: "81000", error: "NOT A CHANNEL" });
    before(r);
    typeDigit(r, "8");
    expect(screen(r)).toEqual({ kind: "entry", digits: "8", error: null });
    typeDigit(r, "1");
    expect(screen(r)).toEqual({ kind: "entry", digits: "81", error: null });
  });

  it("remembers a refused automatic tune for the run, without the keypad's message", () => {
    const r = rig();
    r.open();
    r.store.objects.link!.tune("106900");
    r.server("tune_rejected", { reason: "not_a_channel" });
    expect(r.store.get()).toMatchObject({ refusedKhz: [106900], refusedTune: null });
    expect(screen(r)).toEqual({ kind: "linking", phase: "tuning" });
  });

  it("says so when every listed channel is refused, and the keypad and menu still work", () => {
    const r = rig(withChannels);
    r.open();
    for (const freq of ["106900", "81000"]) {
      expect(screen(r)).toEqual({ kind: "linking", phase: "tuning" });
      r.store.objects.link!.tune(freq);
      r.server("tune_rejected", { reason: "not_a_channel" });
    }
    expect(screen(r)).toEqual({ kind: "linking", phase: "refused" });
    r.actions.onMenuToggle();
    expect(screen(r).kind).toBe("menu");
    r.actions.onMenuToggle();
    r.actions.onEntryChange("155475");
    expect(screen(r)).toEqual({ kind: "entry", digits: "155475", error: null });
    r.actions.onTune("155475");
    r.server("tuned", { ...TUNED, freq: "155.475", freq_khz: 155475, label: "LEO TAC" });
    expect(screen(r).kind).toBe("idle");
  });

  it("moves the channel the menu names to a channel tuned from the keypad", () => {
    const r = rig(withChannels);
    r.open();
    r.server("tuned", TUNED);
    r.actions.onTune("081000");
    r.server("tuned", { ...TUNED, freq: "81000", freq_khz: 81000, label: "TOW" });
    expect(r.store.get().presetIndex).toBe(1);
    r.actions.onMenuToggle();
    const menu = screen(r);
    expect(menu.kind === "menu" && menu.menu.presetLabel).toBe("TOW");
  });
});
