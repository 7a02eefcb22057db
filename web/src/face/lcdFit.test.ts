import { describe, expect, it } from "vitest";
import { fitFlags, fitFoot, fittedMainSize, LCD_TEXT_WIDTH } from "./lcdFit";

describe("fitting LCD lines by their length", () => {
  it("sizes a small main line as the set-up line's rule does", () => {
    expect([11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 30].map(fittedMainSize)).toEqual([
      21, 20, 18, 17, 16, 15, 14, 13, 12, 11, 11,
    ]);
  });

  it.each([
    // The style sheet's own up to 19 characters; narrower spacing up to 25; then smaller.
    [13, 10, 1.8],
    [19, 10, 1.8],
    [20, 10, 1.5],
    [23, 10, 0.5],
    [25, 10, 0],
    [26, 9.1, 0],
    [36, 7, 0],
    [60, 7, 0],
  ])("a foot of %i characters: %f px, spacing %f px", (length, fontSize, letterSpacing) => {
    expect(fitFoot(length)).toEqual({ fontSize, letterSpacing });
  });

  it("never lets a fitted foot exceed the text area, also with whole-pixel glyphs", () => {
    for (let length = 1; length <= 36; length++) {
      const { fontSize, letterSpacing } = fitFoot(length);
      const glyph = Math.max(0.6 * fontSize, Math.round(0.6 * fontSize));
      expect(length * (glyph + letterSpacing)).toBeLessThanOrEqual(LCD_TEXT_WIDTH);
    }
  });

  const secure = (text: string) => ({ kind: "secure" as const, text });
  const emer = { kind: "emer" as const };
  it.each([
    [{ tag: "UNIT", dev: false, deaf: false, mark: secure("SECURE"), slot: "0.1.0" }, "D- E- M SECURE"],
    [{ tag: "2L14", dev: false, deaf: false, mark: secure("NOT ALLOWED"), slot: "0.1.0" }, "D- E- M NOT ALLO\u2026"],
    [{ tag: "SWAT TAC", dev: false, deaf: false, mark: secure("NOT ALLOWED"), slot: null }, "D- E- M NOT ALLOWED"],
    [{ tag: "2L14", dev: true, deaf: false, mark: secure("SECURE"), slot: "0.1.0" }, "D+ E- M SECU\u2026"],
    [{ tag: "2L14", dev: true, deaf: true, mark: secure("SECURE"), slot: "0.1.0" }, "D+ E+ \u2026"],
    [{ tag: "SWAT TAC", dev: true, deaf: true, mark: secure("SECURE"), slot: "1.10.12" }, "D+ E- \u2026"],
    [{ tag: "SWAT TAC", dev: true, deaf: false, mark: emer, slot: "1.10.12" }, "D+ E- \u2026"],
    [{ tag: "SWAT TAC", dev: false, deaf: true, mark: emer, slot: "E31" }, "D- E+ M"],
    [{ tag: "UNIT", dev: true, deaf: true, mark: null, slot: "1.10.12" }, "D+ E+"],
  ])("the flags beside %o: %s", (line, shown) => {
    const fit = fitFlags(line);
    const got = [
      fit.dev ? "D+" : "D-",
      fit.deaf ? "E+" : "E-",
      ...(fit.mark ? ["M", ...(fit.secureText ? [fit.secureText] : [])] : []),
      ...(fit.more ? ["\u2026"] : []),
    ];
    expect(got.join(" ")).toBe(shown);
  });
});
