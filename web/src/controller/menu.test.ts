import { describe, expect, it } from "vitest";
import { menuSelect, menuValueChange, stepMenuRow, stepVolume, type MenuContext } from "./menu";

const ctx: MenuContext = {
  talkKeys: true,
  volume: 0.8,
  presets: [
    { label: "A", freqKhz: 106900, secure: false, bridged: false },
    { label: "B", freqKhz: 92600, secure: false, bridged: false },
  ],
  presetIndex: 1,
  fxMode: "full",
  catalogue: [
    { binding: { kind: "key", code: 84 }, label: "T" },
    { binding: { kind: "mouse", code: 1 }, label: "MOUSE4" },
  ],
  catalogueIndex: 0,
  communityRowCount: 3,
  communityRowIndex: 0,
};

describe("menu", () => {
  it("cycles the rows in order, wrapping at both ends", () => {
    expect(stepMenuRow("volume", 1)).toBe("device");
    expect(stepMenuRow("volume", -1)).toBe("community");
    expect(stepMenuRow("community", 1)).toBe("volume");
  });

  it.each([
    [0.97, 1, 1],
    [0.02, -1, 0],
    [0.8, 1, 0.85],
    [0.15, -1, 0.1],
    [0.333, 1, 0.38],
  ])("volume %d stepped by %d gives %d", (from, step, want) => {
    expect(stepVolume(from, step)).toBe(want);
  });

  it("steps each row's value, wrapping", () => {
    expect(menuValueChange("fx", 1, ctx)).toEqual({ kind: "fx", fxMode: "off" });
    expect(menuValueChange("presets", 1, ctx)).toMatchObject({ kind: "preset", presetIndex: 0 });
    expect(menuValueChange("ptt", -1, ctx)).toMatchObject({ kind: "ptt", catalogueIndex: 1, entry: { label: "MOUSE4" } });
    expect(menuValueChange("community", -1, ctx)).toEqual({ kind: "community", communityRowIndex: 2 });
    expect(menuValueChange("device", -1, ctx)).toEqual({ kind: "device", step: -1 });
    expect(menuValueChange("setup", 1, ctx)).toEqual({ kind: "none" });
    expect(menuValueChange("ptt", 1, { ...ctx, catalogue: [] })).toEqual({ kind: "none" });
    // Outside the desktop shell no talk key works: the PTT row has nothing to step through.
    expect(menuValueChange("ptt", 1, { ...ctx, talkKeys: false })).toEqual({ kind: "none" });
    expect(menuValueChange("community", 1, { ...ctx, communityRowCount: 0 })).toEqual({ kind: "none" });
  });

  it("selects per row", () => {
    expect(["volume", "device", "presets", "fx"].map((r) => menuSelect(r as never, true))).toEqual(["close", "close", "close", "close"]);
    expect(menuSelect("ptt", true)).toBe("ptt-capture");
    expect(menuSelect("ptt", false)).toBe("none");
    expect(menuSelect("setup", true)).toBe("setup");
    expect(menuSelect("community", false)).toBe("community");
  });
});
