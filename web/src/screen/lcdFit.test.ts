import { describe, expect, it } from "vitest";
import { fitFoot, fittedMainSize, fitTopLine, LCD_TEXT_WIDTH, type TopLine } from "./lcdFit";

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
  const line = (tag: string, more: Partial<TopLine>): TopLine => ({ tag, dev: false, deaf: false, mark: null, code: null, version: null, ...more });
  it.each([
    // The tag stays whole; the version goes first, then the secure text is cut.
    [line("UNIT", { mark: secure("SECURE"), version: "0.1.0" }), "UNIT D- E- M SECURE V"],
    [line("LEO RTO", { mark: secure("NOT ALLOWED"), version: "0.1.0" }), "LEO RTO D- E- M NOT ALLOWED"],
    [line("VHWY RTO", { mark: secure("NOT ALLOWED"), version: "0.1.0" }), "VHWY RTO D- E- M NOT ALLOW\u2026"],
    [line("LEO RTO", { mark: secure("NOT ALLOWED"), code: "E30" }), "LEO RTO D- E- M NOT ALL\u2026"],
    [line("LEO RTO", { dev: true, mark: secure("SECURE"), version: "1.10.12" }), "LEO RTO D+ E- M SECURE"],
    [line("SWAT TAC", { dev: true, deaf: true, mark: secure("SECURE"), version: "1.10.12" }), "SWAT TAC D+ E+ M \u2026"],
    [line("SWAT TAC", { dev: true, deaf: true, mark: emer, version: "1.10.12" }), "SWAT TAC D+ E+ \u2026"],
    [line("SWAT TAC", { deaf: true, mark: emer, code: "E31" }), "SWAT TAC D- E+ M"],
    [line("UNIT", { dev: true, deaf: true, version: "1.10.12" }), "UNIT D+ E+ V"],
    [line("MENU", { version: "1.10.12" }), "MENU D- E- V"],
    // A tag too long for the row is cut, keeping an ellipsis of the flags and the code.
    [line("ADAM-12 NIGHT WATCH LONG", { deaf: true, code: "E30" }), "ADAM-12 NIGHT \u2026 D- E- \u2026"],
    [line("ADAM-12 NIGHT WATCH LONG", { version: "0.1.0" }), "ADAM-12 NIGHT WATC\u2026 D- E-"],
  ])("the top line %o: %s", (given, shown) => {
    const fit = fitTopLine(given);
    const got = [
      fit.tag,
      fit.dev ? "D+" : "D-",
      fit.deaf ? "E+" : "E-",
      ...(fit.mark ? ["M", ...(fit.secureText ? [fit.secureText] : [])] : []),
      ...(fit.more ? ["\u2026"] : []),
      ...(fit.version ? ["V"] : []),
    ];
    expect(got.join(" ")).toBe(shown);
  });
});
