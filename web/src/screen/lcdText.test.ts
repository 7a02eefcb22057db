import type { CaptureCode } from "../audio/captureCodes";
import { screenLayout } from "./lcdLayout";
import { TUNED as tuned } from "./testing/screens";
import {
  adjustText,
  channelText,
  denialDetail,
  denialText,
  entryText,
  formatMinSec,
  isValidEntry,
  micErrorText,
  splitSpeakers,
  txCutoffSeconds,
  updateText,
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


});

describe("keypad entry", () => {
  it.each([
    ["1069", "106.9--"],
    ["1", "1--.---"],
    ["106900", "106.900"],
    ["1069001", "106.900"],
  ])("entryText(%s) is %s", (d, text) => expect(entryText(d)).toBe(text));

  // The entry keeps its six places; once tuned, the frequency reads in the MHz.kHz form.
  it.each([
    ["092600", "092.600", 92600, "92.600"],
    ["070000", "070.000", 70000, "70.000"],
    ["106900", "106.900", 106900, "106.900"],
  ])("the entry %s shows %s; %d tuned or offline shows %s", (digits, entry, khz, tunedText) => {
    expect(entryText(digits)).toBe(entry);
    expect(channelText({ ...tuned, freq: "", freq_khz: khz, label: "" }, "", []).main).toBe(tunedText);
    expect(screenLayout({ kind: "offline", lastFreqKhz: khz }).foot).toBe(tunedText);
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

  it.each<[CaptureCode, string]>([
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

describe("speakers and the knob overlay", () => {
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
