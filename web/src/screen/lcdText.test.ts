import type { ScreenOf } from "./screenState";
import { MENU, setupState, TUNED as tuned } from "./testing/screens";
import {
  adjustOverlayAllowed,
  adjustText,
  channelText,
  communityLabel,
  denialDetail,
  denialText,
  ellipsize,
  entryText,
  formatMinSec,
  isEmergencyScreen,
  isRxScreen,
  isTxScreen,
  isValidEntry,
  menuRowValue,
  micErrorText,
  mutedNotice,
  pttAllowed,
  setupLevelBar,
  setupText,
  shortMicName,
  splitSpeakers,
  txCutoffSeconds,
  updateText,
  withMicSerial,
  wrapIndex,
} from "./lcdText";


describe("times", () => {
  it.each([
    [0, null],
    [39.9, null],
    [40, 5],
    [40.5, 5],
    [44.5, 1],
    [45, 0],
    [50, 0],
  ])("txCutoffSeconds(%s) is %s", (t, n) => expect(txCutoffSeconds(t)).toBe(n));

  it.each([
    [5.9, "0:05"],
    [-3, "0:00"],
    [75, "1:15"],
    [3600, "60:00"],
    [42.3, "0:42"],
  ])("formatMinSec(%s) is %s", (t, text) => expect(formatMinSec(t)).toBe(text));

  it("words the muted notice with and without an end time", () => {
    expect(mutedNotice(null)).toEqual({ sub: "MUTED - DISPATCH", foot: "UNTIL UNMUTED" });
    expect(mutedNotice(125)).toEqual({ sub: "MUTED - DISPATCH", foot: "BACK IN 2:05" });
  });
});

describe("keypad entry", () => {
  it.each([
    ["1069", "106.9--"],
    ["1", "1--.---"],
    ["106900", "106.900"],
    ["1069001", "106.900"],
  ])("entryText(%s) is %s", (d, text) => expect(entryText(d)).toBe(text));

  it("shows a frequency as the tuned screens do, below 100 MHz too", () => {
    for (const [digits, khz] of [["092600", 92600], ["106900", 106900], ["070000", 70000]] as const) {
      expect(channelText({ ...tuned, freq: "", freq_khz: khz, label: "" }, "", []).main).toBe(entryText(digits));
    }
  });

  it.each([
    ["106900", true],
    ["070000", true],
    ["069999", false],
    ["10690", false],
    ["1069000", false],
    ["10690a", false],
    ["１０６９００", false],
  ])("isValidEntry(%s) is %s", (d, ok) => expect(isValidEntry(d)).toBe(ok));
});

describe("word tables", () => {
  it.each([
    ["busy", "BUSY", ""],
    ["no_access", "NOT ALLOWED", "WRONG DEPT"],
    ["muted", "MUTED", ""],
    ["no_target", "NOT SENT", ""],
    ["floor_locked", "floor_locked", ""],
    ["toString", "toString", ""],
  ])("denial %s reads %s / %s", (reason, main, detail) => {
    expect(denialText(reason)).toBe(main);
    expect(denialDetail(reason)).toBe(detail);
  });

  it.each([
    ["E12", "ALLOW MIC ACCESS"],
    ["E13", "PLUG IN A MIC"],
    ["E14", "MIC IN USE"],
    ["E10", "REINSTALL APP"],
    ["E11", "REINSTALL APP"],
    ["E15", "MIC ERROR"],
    ["E19", "MIC ERROR"],
  ])("micErrorText(%s) is %s", (code, text) => expect(micErrorText(code)).toBe(text));

  it("puts the letter v right before a version to reinstall", () => {
    expect(updateText("1.5.0", true)).toEqual({ main: "UPDATING", foot: "INSTALLING 1.5.0" });
    expect(updateText("1.5.0", false)).toEqual({ main: "UPDATE", foot: "v1.5.0 - REINSTALL" });
  });
});

describe("channelText", () => {
  it("names a listed channel by its preset and the callsign as tag", () => {
    expect(channelText(tuned, "UNIT")).toEqual({ tag: "UNIT", main: "LEO RTO", sub: "106.900" });
  });

  it("shows the frequency and the trimmed label of a channel outside the list", () => {
    const other = { ...tuned, freq_khz: 123450, freq: "123.45", label: "  OPS 2 " };
    expect(channelText(other, "")).toEqual({ tag: "  OPS 2 ", main: "123.45", sub: "OPS 2" });
    expect(channelText({ ...other, label: "   " }, "UNIT", [])).toEqual({ tag: "UNIT", main: "123.45", sub: "MANUAL" });
  });

  it("takes the first preset of a given list that has the frequency", () => {
    const presets = [
      { label: "A", freqKhz: 106900, secure: false, bridged: false },
      { label: "B", freqKhz: 106900, secure: false, bridged: false },
    ];
    expect(channelText(tuned, "UNIT", presets).main).toBe("A");
  });
});

describe("name shortening", () => {
  it.each([
    ["Microphone (2- USB Audio Device)", "MIC"],
    ["Headset Microphone (Arctis 7 Chat)", "HEADSET"],
    ["Podcast Mic 2", "PODCAST 2"],
    ["Studio Condenser Pro", "STUDIO CO\u2026"],
    ["(Unclosed", "MIC"],
    ["Realtek High Definition Audio Line", "LINE"],
    ["Mics USBs", "MICS USBS"],
    ["Mic_2 usb", "MIC_2"],
    ["Desk (left) Mic (right", "DESK"],
  ])("shortMicName(%s) is %s", (label, text) => expect(shortMicName(label)).toBe(text));

  it.each([
    ["\u00dcn\u00efc\u00f6d\u00e9 \u00c7ommunity", "x", "UNICODE COM\u2026"],
    ["\u65e5\u672c\u8a9e", "xy", "COMM xy"],
    ["\u65e5\u672c\u8a9e", "abcdef", "COMM cdef"],
    ["", "", "COMM"],
    ["Blue  Line", "g", "BLUE LINE"],
    ["Los Santos Roleplay", "g", "LOS SANTOS\u2026"],
    ["exactly12chr", "g", "EXACTLY12CHR"],
    ["Caf\u00e9\u2014Night", "g", "CAFE NIGHT"],
  ])("communityLabel(%s, %s) is %s", (name, gid, text) => expect(communityLabel(name, gid)).toBe(text));

  it.each([
    ["HELLO", 5, "HELLO"],
    ["HELLO!", 5, "HELL\u2026"],
  ])("ellipsize(%s, %s) is %s", (text, limit, out) => expect(ellipsize(text, limit)).toBe(out));
});

describe("set-up texts", () => {
  const base = setupState({ deviceLabel: "Headset Microphone (Arctis 7 Chat)", deviceCount: 2 });
  const one = { n: 1, of: 3 };

  it.each([
    ["HELLO IN", { n: 1, of: 3 }, "HELLO IN MIC 1/3"],
    ["HELLO IN", { n: 10, of: 12 }, "MIC 10/12"],
    ["HELLO IN", undefined, "SAY HELLO IN"],
  ])("withMicSerial(SAY HELLO IN, %s, %j) is %s", (short, serial, text) =>
    expect(withMicSerial("SAY HELLO IN", short, serial)).toBe(text),
  );

  it.each<[string, Partial<ScreenOf<"setup">>, [string, string, string]]>([
    ["no microphones", { deviceCount: 0, micView: { phase: "opening" } }, ["NO MIC", "", "UP/DN=RETRY  OK=NEXT"]],
    ["no view", {}, ["HEADSET", "Headset Microphone (Arctis 7 Chat)", "UP/DN=MIC  OK=KEEP"]],
    ["opening", { micView: { phase: "opening" } }, ["OPENING", "MICS", ""]],
    ["opening a probe", { micView: { phase: "opening", serial: one } }, ["OPENING", "MIC 1/3", ""]],
    ["measuring", { micView: { phase: "measuring", serial: one } }, ["GET READY", "QUIET MIC 1/3", ""]],
    ["first count-down", { micView: { phase: "countdown", digit: 3, round: 1 } }, ["3", "SAY HELLO IN", ""]],
    ["count-down again", { micView: { phase: "countdown", digit: 2, round: 1, again: true } }, ["2", "ONCE MORE IN", ""]],
    ["second round", { micView: { phase: "countdown", digit: 1, round: 2, serial: one } }, ["1", "AGAIN IN MIC 1/3", ""]],
    ["listening", { micView: { phase: "listening", level: 40 } }, ["SAY HELLO", "NOW", ""]],
    ["after", { micView: { phase: "after" } }, ["THANKS", "STAY QUIET", ""]],
    ["found", { micView: { phase: "found", deviceId: "d", label: "Podcast Mic 2" } }, ["GOT IT", "PODCAST 2", "OK=KEEP  UP/DN=OTHER"]],
    ["stalled", { micView: { phase: "silent", why: "stalled" } }, ["TRY AGAIN", "SCREEN STALLED", "OK=RETRY  UP/DN=PICK"]],
    ["silent", { micView: { phase: "silent" } }, ["CAN'T HEAR", "YOU - CHECK MUTE", "OK=RETRY  UP/DN=PICK"]],
    ["manual", { micView: { phase: "manual", level: null } }, ["HEADSET", "Headset Microph\u2026", "UP/DN=MIC  OK=KEEP"]],
    ["key capture", { step: "ptt", capturing: true }, ["TALK KEY?", "PRESS ANY KEY", "OK KEEPS T"]],
    ["key kept", { step: "ptt", bindingLabel: "MOUSE 4" }, ["MOUSE 4", "", "OK KEEPS MOUSE 4"]],
    ["done, short key", { step: "done", bindingLabel: "F13" }, ["ALL SET", "HOLD F13 TO TALK", "CTRL+SHIFT+R HIDES"]],
    ["done, long key", { step: "done", bindingLabel: "LALT" }, ["ALL SET", "HOLD TO TALK", "CTRL+SHIFT+R HIDES"]],
    ["done, outside the shell", { step: "done", bindingLabel: null, toggleLabel: null }, ["ALL SET", "HOLD PTT TO TALK", "PTT IS ON THE LEFT"]],
  ])("%s", (_name, patch, [main, sub, foot]) => {
    expect(setupText({ ...base, ...patch })).toEqual({ main, sub, foot });
  });

  it.each<[string, Partial<ScreenOf<"setup">>, ReturnType<typeof setupLevelBar>]>([
    ["listening puts the bar in the foot", { micView: { phase: "listening", level: 40 } }, { pct: 40, place: "foot" }],
    ["manual with a level puts it in the body", { micView: { phase: "manual", level: 0 } }, { pct: 0, place: "body" }],
    ["manual without a level has none", { micView: { phase: "manual", level: null } }, null],
    ["no microphones has none", { deviceCount: 0, micView: { phase: "listening", level: 40 } }, null],
    ["another step has none", { step: "ptt", micView: { phase: "listening", level: 40 } }, null],
    ["no view has none", {}, null],
  ])("%s", (_name, patch, bar) => expect(setupLevelBar({ ...base, ...patch })).toEqual(bar));
});

describe("menu, speakers and the knob overlay", () => {
  it("words every menu row from the menu record", () => {
    expect(
      (["community", "volume", "device", "ptt", "presets", "fx", "setup"] as const).map((r) => menuRowValue(MENU, r)),
    ).toEqual(["BLUE LINE", "80", "HEADSET", "T", "LEO RTO", "LIGHT", "RUN"]);
  });

  it.each([
    [[], [], 0],
    [["A", "B", "C", "D"], ["A", "B", "C", "D"], 0],
    [["A", "B", "C", "D", "E", "F"], ["A", "B", "C", "D"], 2],
  ])("splitSpeakers(%j)", (list, shown, overflow) => expect(splitSpeakers(list)).toEqual({ shown, overflow }));

  it.each([
    [{ kind: "vol", pct: 80 } as const, { main: "VOLUME", sub: "80%", foot: "", bar: 80 }],
    [{ kind: "vol", pct: 49.5 } as const, { main: "VOLUME", sub: "50%", foot: "", bar: 50 }],
    [{ kind: "vol", pct: 130 } as const, { main: "VOLUME", sub: "100%", foot: "", bar: 100 }],
    [{ kind: "vol", pct: -4 } as const, { main: "VOLUME", sub: "0%", foot: "", bar: 0 }],
    [
      { kind: "ch", label: "LEO RTO", freq: "106.900", index: 1, count: 4 } as const,
      { main: "LEO RTO", sub: "106.900", foot: "CHANNEL 1 OF 4", bar: null },
    ],
  ])("adjustText(%j)", (adjust, text) => expect(adjustText(adjust)).toEqual(text));
});

describe("predicates", () => {
  const rx = (emergency: boolean) => ({ kind: "rx", tuned, speakers: [], emergency }) as const;
  const tx = (emergency: boolean) => ({ kind: "tx", tuned, elapsedSeconds: 1, emergency, pttLabel: "T" }) as const;
  const states = [
    ["rx", rx(false), { overlay: true, ptt: true, tx: false, rx: true, emer: false }],
    ["emergency rx", rx(true), { overlay: false, ptt: true, tx: false, rx: true, emer: true }],
    ["rx not heard (deafened)", { ...rx(false), unheard: true }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
    ["tx", tx(false), { overlay: false, ptt: true, tx: true, rx: false, emer: false }],
    ["emergency tx", tx(true), { overlay: false, ptt: true, tx: true, rx: false, emer: true }],
    ["emergency", { kind: "emergency", tuned, cadNotified: true, callsign: "U" }, { overlay: false, ptt: true, tx: false, rx: false, emer: true }],
    ["pairing", { kind: "pairing", code: null, requested: false, url: null }, { overlay: false, ptt: true, tx: false, rx: false, emer: false }],
    ["nomic", { kind: "nomic", tuned, callsign: "U", code: "E12" }, { overlay: true, ptt: false, tx: false, rx: false, emer: false }],
    ["denied", { kind: "denied", tuned, reason: "busy" }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
    ["offline", { kind: "offline", lastFreqKhz: null }, { overlay: true, ptt: true, tx: false, rx: false, emer: false }],
  ] as const;

  it.each(states)("%s", (_name, state, want) => {
    expect({
      overlay: adjustOverlayAllowed(state),
      ptt: pttAllowed(state),
      tx: isTxScreen(state),
      rx: isRxScreen(state),
      emer: isEmergencyScreen(state),
    }).toEqual(want);
  });

  it("refuses the knob overlay on the set-up screen", () => {
    expect(adjustOverlayAllowed(setupState({ step: "done" }))).toBe(false);
  });

  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [-1, -3, 0],
    [-1, 4, 3],
    [4, 4, 0],
    [9, 4, 1],
    [-9, 4, 3],
  ])("wrapIndex(%s, %s) is %s", (i, n, out) => expect(wrapIndex(i, n)).toBe(out));
});
