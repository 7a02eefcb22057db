// How long LCD lines are fitted into the screen's text area by their length: the radio's font is
// monospaced, so a line's width is its character count times one glyph plus the letter spacing.

import { ellipsize } from "./names";

/** Width in pixels of the LCD's text area. */
export const LCD_TEXT_WIDTH = 152;

/** A glyph of the radio's monospaced font is this many ems wide. */
const GLYPH_EM = 0.6;

/**
 * The width of one glyph at a font size. An engine that hints glyph advances places each glyph
 * on a whole pixel (WebKitGTK does), so the wider of the exact and the rounded advance counts.
 */
function glyphWidth(fontSize: number): number {
  const exact = GLYPH_EM * fontSize;
  return Math.max(exact, Math.round(exact));
}

/** Font size in pixels of a small main line of the given length (21 px up to 11 characters). */
export function fittedMainSize(length: number): number {
  return Math.max(11, Math.min(21, Math.floor((LCD_TEXT_WIDTH / length - 0.5) / GLYPH_EM)));
}

/** The foot line's own size and spacing. */
export const FOOT_SIZE = 10;
export const FOOT_SPACING = 1.8;
/** The least size a foot is shrunk to; a longer text ends in an ellipsis. */
const FOOT_MIN_SIZE = 7;
/** Room kept free so that rounding in layout never takes the line past its box. */
const FOOT_SLACK = 0.5;

export interface FootFit {
  fontSize: number;
  letterSpacing: number;
}

/**
 * Size and letter spacing of a foot line of the given length: the style sheet's own when they
 * fit; else the letter spacing narrowed (in tenths of a pixel, down to none), then the size
 * reduced (in tenths of a pixel, down to the least size).
 */
export function fitFoot(length: number): FootFit {
  const room = (LCD_TEXT_WIDTH - FOOT_SLACK) / Math.max(1, length);
  const spacing = Math.min(FOOT_SPACING, Math.floor((room - glyphWidth(FOOT_SIZE)) * 10) / 10);
  if (spacing >= 0) return { fontSize: FOOT_SIZE, letterSpacing: spacing };
  let tenths = FOOT_SIZE * 10;
  while (tenths > FOOT_MIN_SIZE * 10 && glyphWidth(tenths / 10) > room) tenths--;
  return { fontSize: tenths / 10, letterSpacing: 0 };
}

// The top line: tag, flags (DEV, DEAF, the mark) and the version or error code, in a row with
// 4 px gaps. The tag is what the player needs (the channel talked on): it keeps its place, and
// the rest gives way before it. The version shows only when everything else fits beside it; an
// error code always shows. Of the flags, what does not fit is left out and they end in an
// ellipsis: the secure mark's text is cut to the room, a box that does not fit (DEV, DEAF,
// EMER) goes with everything after it. Only a tag too long for the row beside the code and one
// ellipsis of the flags is cut itself.

const TOP_GAP = 4;
const FLAG_GAP = 3;
/** A character of the top line (10 px, 1.4 px spacing) and of the version (0.6 px spacing). */
const TOP_CELL = glyphWidth(10) + 1.4;
const VER_CELL = glyphWidth(10) + 0.6;
/** A 9 px character of DEV and DEAF (0.06 em spacing), their 3 px padding and DEV's border and margin. */
const FLAG_CELL = glyphWidth(9) + 0.54;
const DEV_WIDTH = 3 * FLAG_CELL + 6 + 2 + 4;
const DEAF_WIDTH = 4 * FLAG_CELL + 6;
const LOCK_WIDTH = 8;

export interface TopLine {
  tag: string;
  dev: boolean;
  deaf: boolean;
  /** The flag mark: the secure mark's text, "EMER", or null for none. */
  mark: { kind: "secure"; text: string } | { kind: "emer" } | null;
  /** The error code, or null. */
  code: string | null;
  /** The application's version, or null. */
  version: string | null;
}

/** What the top line shows: the tag, which boxes, the mark (its text as it fits), the version. */
export interface TopLineFit {
  tag: string;
  dev: boolean;
  deaf: boolean;
  mark: boolean;
  secureText: string;
  /** Something was left out after what is shown: the flags end in an ellipsis of their own. */
  more: boolean;
  version: boolean;
}

type FlagsFit = Omit<TopLineFit, "tag" | "version">;

export function fitTopLine(line: TopLine): TopLineFit {
  // The flags' element sits between the tag and the version even when it is empty.
  let room = LCD_TEXT_WIDTH - FOOT_SLACK - TOP_GAP;
  if (line.code !== null) room -= TOP_GAP + line.code.length * VER_CELL;
  const flagsLeast = line.dev || line.deaf || line.mark !== null ? TOP_CELL : 0;
  const tag = ellipsize(line.tag, Math.max(1, Math.floor((room - flagsLeast) / TOP_CELL)));
  room -= tag.length * TOP_CELL;
  if (line.code === null && line.version !== null) {
    const beside = room - TOP_GAP - line.version.length * VER_CELL;
    const withVersion = fitFlags(line, beside);
    if (beside >= 0 && complete(line, withVersion)) return { tag, ...withVersion, version: true };
  }
  return { tag, ...fitFlags(line, room), version: false };
}

/** Every flag shown, the secure mark's text in full. */
function complete(line: TopLine, fit: FlagsFit): boolean {
  const mark = line.mark;
  return (
    !fit.more &&
    fit.dev === line.dev &&
    fit.deaf === line.deaf &&
    fit.mark === (mark !== null) &&
    (mark?.kind !== "secure" || fit.secureText === mark.text)
  );
}

function fitFlags(line: TopLine, room: number): FlagsFit {
  const fit: FlagsFit = { dev: false, deaf: false, mark: false, secureText: "", more: false };
  if (room < 0) return fit;
  // The shown items' widths, each with the gap before it.
  const shown: { key: "dev" | "deaf" | "mark"; width: number }[] = [];
  let used = 0;
  const gap = () => (shown.length > 0 ? FLAG_GAP : 0);
  const show = (key: "dev" | "deaf" | "mark", width: number): boolean => {
    if (used + gap() + width > room) return false;
    shown.push({ key, width: gap() + width });
    used += shown.at(-1)!.width;
    fit[key] = true;
    return true;
  };
  const items: ["dev" | "deaf" | "mark", number][] = [];
  if (line.dev) items.push(["dev", DEV_WIDTH]);
  if (line.deaf) items.push(["deaf", DEAF_WIDTH]);
  const mark = line.mark;
  // The secure mark needs its padlock and room for at least the ellipsis; its text is cut to fit.
  if (mark !== null) items.push(["mark", mark.kind === "emer" ? 4 * TOP_CELL : LOCK_WIDTH + FLAG_GAP + TOP_CELL]);
  for (const [key, width] of items) {
    if (show(key, width)) continue;
    // Left out from here on: close with an ellipsis, giving up shown items for its room.
    while (shown.length > 0 && used + FLAG_GAP + TOP_CELL > room) {
      const last = shown.pop()!;
      used -= last.width;
      fit[last.key] = false;
    }
    fit.more = used + gap() + TOP_CELL <= room;
    break;
  }
  if (fit.mark && mark?.kind === "secure") {
    const cells = Math.floor((room - used + TOP_CELL) / TOP_CELL);
    fit.secureText = ellipsize(mark.text, cells);
  }
  return fit;
}
