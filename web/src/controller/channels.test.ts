import { describe, expect, it } from "vitest";
import type { Preset } from "../link/audioFrame";
import { chooseChannel, khzOfFreq, lastKhzToRemember, planChannelListChange, presetIndexForTuned } from "./channels";

const p = (freqKhz: number, secure = false): Preset => ({ label: `CH ${freqKhz}`, freqKhz, secure, bridged: false });
const list = [p(155475, true), p(106900), p(92600)];

describe("chooseChannel", () => {
  it.each([
    ["the remembered frequency first", list, 92600, 0, true, 2],
    ["the legacy index when nothing is remembered", list, null, 0, true, 0],
    ["a remembered frequency no longer listed falls through", list, 81000, 2, true, 2],
    ["the legacy index only for the legacy community", list, null, 2, false, 1],
    ["the first open channel", list, null, 0, false, 1],
    ["the first channel when all are secure", [p(1, true), p(2, true)], null, 0, false, 0],
    ["a legacy index past the end falls through", list, null, 9, true, 1],
  ])("%s", (_name, presets, last, index, legacy, want) => {
    expect(chooseChannel(presets, last, index, legacy)?.index).toBe(want);
  });

  it("gives nothing for an empty list", () => {
    expect(chooseChannel([], 106900, 0, true)).toBeNull();
  });

  it.each([
    ["a refused remembered frequency gives the first open channel", 106900, 0, false, [106900], 2],
    ["a refused legacy channel gives the first open one", null, 1, true, [106900], 2],
    ["refused open channels give a secure one", null, 0, false, [106900, 92600], 0],
    ["every channel refused gives nothing", 92600, 0, false, [155475, 106900, 92600], undefined],
  ])("passes over refused frequencies: %s", (_name, last, index, legacy, refused, want) => {
    expect(chooseChannel(list, last, index, legacy, refused)?.index).toBe(want);
  });
});

describe("presetIndexForTuned and khzOfFreq", () => {
  it("moves to the tuned channel, keeps a matching or unlisted position", () => {
    const twice = [p(106900), p(92600), p(106900)];
    expect(presetIndexForTuned(twice, 92600, 0)).toBe(1);
    expect(presetIndexForTuned(twice, 106900, 2)).toBe(2);
    expect(presetIndexForTuned(twice, 81000, 1)).toBe(1);
  });

  it.each([
    ["106900", 106900],
    ["106.900", 106900],
    ["081000", 81000],
    ["", null],
    ["10.69", null],
    ["abc", null],
  ])("%j is %j kHz", (text, khz) => {
    expect(khzOfFreq(text)).toBe(khz);
  });
});

describe("planChannelListChange", () => {
  it.each([
    ["nothing tuned", list, [p(81000)], null, false, "keep"],
    ["the new list is empty", list, [], 106900, false, "keep"],
    ["the tuned channel is still listed", list, [p(106900)], 106900, false, "keep"],
    ["a keypad frequency outside the old list", list, [p(81000)], 123456, false, "keep"],
    ["the tuned channel dropped while busy", list, [p(81000)], 106900, true, "defer"],
  ])("%s: %s", (_name, before, after, tuned, busy, want) => {
    expect(planChannelListChange(before, after, tuned, busy).kind).toBe(want);
  });

  it("tunes the first open channel of the new list when the tuned one went", () => {
    expect(planChannelListChange(list, [p(1, true), p(81000)], 106900, false)).toMatchObject({
      kind: "tune",
      index: 1,
      preset: { freqKhz: 81000 },
    });
  });
});

describe("lastKhzToRemember", () => {
  it.each([
    ["a listed channel of the tuned community", "qv", "qv", 92600, 92600],
    ["no active community", null, null, 92600, null],
    ["tuned under another community", "qv", "other", 92600, null],
    ["nothing tuned", "qv", "qv", null, null],
    ["a keypad frequency outside the list", "qv", "qv", 123456, null],
  ])("%s", (_name, active, tunedGid, khz, want) => {
    expect(lastKhzToRemember(active, tunedGid, khz, list)).toBe(want);
  });
});
