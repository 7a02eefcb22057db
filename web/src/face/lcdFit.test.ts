import { describe, expect, it } from "vitest";
import { fitFoot, fitSecureText, fittedMainSize, LCD_TEXT_WIDTH } from "./lcdFit";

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

  it.each([
    [{ tag: "UNIT", dev: false, deaf: false, secure: "SECURE", slot: "0.1.0" }, "SECURE"],
    [{ tag: "2L14", dev: false, deaf: false, secure: "NOT ALLOWED", slot: "0.1.0" }, "NOT ALLO\u2026"],
    [{ tag: "SWAT TAC", dev: false, deaf: false, secure: "NOT ALLOWED", slot: null }, "NOT ALLOWED"],
    [{ tag: "SWAT TAC", dev: false, deaf: true, secure: "SECURE", slot: "E31" }, "SECU\u2026"],
    [{ tag: "2L14", dev: true, deaf: false, secure: "SECURE", slot: "0.1.0" }, "SECU\u2026"],
    // Not even two characters fit: the padlock alone says it.
    [{ tag: "2L14", dev: true, deaf: true, secure: "SECURE", slot: "0.1.0" }, ""],
  ])("the secure mark's text beside %o is %j", (line, text) => {
    expect(fitSecureText(line)).toBe(text);
  });
});
