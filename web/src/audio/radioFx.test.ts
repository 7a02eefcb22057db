import { DEFAULT_FX_MODE, FX_MODES, fxModeLabel, softClipCurve } from "./radioFx";

describe("radio effect modes", () => {
  it("lists off, light, full with light as the default, labelled in capitals", () => {
    expect(FX_MODES).toEqual(["off", "light", "full"]);
    expect(DEFAULT_FX_MODE).toBe("light");
    expect(FX_MODES.map(fxModeLabel)).toEqual(["OFF", "LIGHT", "FULL"]);
  });

  it("shapes with an odd soft-clip curve whose ends are exactly -1 and +1", () => {
    const curve = softClipCurve(2.2);
    expect(curve).toHaveLength(1024);
    expect(curve[0]).toBe(-1);
    expect(curve[1023]).toBe(1);
    for (let i = 0; i < 1024; i++) expect(curve[i]).toBeCloseTo(-curve[1023 - i]!, 6);
    // Soft: more than linear gain near the middle, monotonic throughout.
    expect(curve[600]! / ((600 / 1023) * 2 - 1)).toBeGreaterThan(1.5);
    for (let i = 1; i < 1024; i++) expect(curve[i]).toBeGreaterThan(curve[i - 1]!);
  });
});
