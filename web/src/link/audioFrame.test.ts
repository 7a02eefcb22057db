import { describe, expect, it } from "vitest";
import {
  DEFAULT_CHANNEL_PLAN,
  LEGACY_CHANNEL_PLAN,
  decodeAudioFrame,
  encodeAudioFrame,
  formatKhz,
  presetFreq,
} from "./audioFrame";

const bytes = (...b: number[]) => Uint8Array.from(b);

describe("encodeAudioFrame", () => {
  it.each([
    [0, [0xaa], [1, 0, 0, 0, 0, 0xaa]],
    [16909060, [7, 8, 9], [1, 1, 2, 3, 4, 7, 8, 9]],
    [-1, [5], [1, 0xff, 0xff, 0xff, 0xff, 5]],
    [2 ** 32 + 5, [5], [1, 0, 0, 0, 5, 5]],
    [3, [], [1, 0, 0, 0, 3]],
  ])("seq %d with packet %j", (seq, opus, expected) => {
    expect(Array.from(encodeAudioFrame(seq, bytes(...opus)))).toEqual(expected);
  });

  it("round-trips through decodeAudioFrame", () => {
    const frame = decodeAudioFrame(encodeAudioFrame(4294967295, bytes(1, 2, 3)));
    expect(frame?.seq).toBe(4294967295);
    expect(Array.from(frame?.opus ?? [])).toEqual([1, 2, 3]);
  });
});

describe("decodeAudioFrame", () => {
  it("reads seq and packet from a six-byte message", () => {
    const frame = decodeAudioFrame(bytes(1, 0, 0, 0, 7, 0xaa).buffer);
    expect(frame).not.toBeNull();
    expect(frame!.seq).toBe(7);
    expect(Array.from(frame!.opus)).toEqual([0xaa]);
  });

  it.each([
    ["empty", []],
    ["header only", [1, 0, 0, 0, 0]],
    ["short with kind 2", [2, 0]],
    ["kind 2, long", [2, 0, 0, 0, 1, 9, 9, 9]],
    ["kind 0", [0, 0, 0, 0, 1, 9]],
  ])("refuses %s", (_name, msg) => {
    expect(decodeAudioFrame(bytes(...msg).buffer)).toBeNull();
    expect(decodeAudioFrame(bytes(...msg))).toBeNull();
  });

  it("gives a view into the received bytes, also for a view with an offset", () => {
    const backing = bytes(9, 9, 1, 0, 0, 1, 0, 0xbb, 0xcc);
    const received = backing.subarray(2);
    const frame = decodeAudioFrame(received)!;
    expect(frame.seq).toBe(256);
    expect(Array.from(frame.opus)).toEqual([0xbb, 0xcc]);
    backing[7] = 0x11;
    expect(frame.opus[0]).toBe(0x11);
  });
});

describe("formatKhz", () => {
  it.each([
    [106900, "106.900"],
    [92600, "92.600"],
    [81000, "81.000"],
    [70000, "70.000"],
    [999999, "999.999"],
    [5, "0.005"],
  ])("%d gives %s", (khz, text) => {
    expect(formatKhz(khz)).toBe(text);
  });
});

describe("channel plans", () => {
  it("hold the four built-in channels, differing only in the fourth label and bridged", () => {
    expect(LEGACY_CHANNEL_PLAN.map((p) => [p.label, p.freqKhz])).toEqual([
      ["LEO RTO", 106900],
      ["FD RTO", 92600],
      ["TOW", 81000],
      ["VHWY RTO", 115900],
    ]);
    expect(DEFAULT_CHANNEL_PLAN.map((p) => p.label)).toEqual(["LEO RTO", "FD RTO", "TOW", "DOT RTO"]);
    expect(DEFAULT_CHANNEL_PLAN.map((p) => p.freqKhz)).toEqual(LEGACY_CHANNEL_PLAN.map((p) => p.freqKhz));
    expect(LEGACY_CHANNEL_PLAN.every((p) => p.bridged && !p.secure)).toBe(true);
    expect(DEFAULT_CHANNEL_PLAN.every((p) => !p.bridged && !p.secure)).toBe(true);
  });

  it("gives the tune text of a preset", () => {
    expect(presetFreq(LEGACY_CHANNEL_PLAN[2]!)).toBe("81000");
    expect(presetFreq(DEFAULT_CHANNEL_PLAN[2]!)).toBe("81000");
  });

  it("cannot be changed", () => {
    expect(Object.isFrozen(LEGACY_CHANNEL_PLAN)).toBe(true);
    expect(Object.isFrozen(DEFAULT_CHANNEL_PLAN[0])).toBe(true);
  });
});
