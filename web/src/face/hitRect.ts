/** A box in whole CSS pixels of the window's client area. */
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The radio's outline: the parts it is made of, and the smallest box that covers them all. */
export interface HitRect extends Box {
  parts: Box[];
}

/** The parts whose union is the radio's outline. */
export const HIT_SELECTOR = ".rad-chassis, .rad-antenna-whip, .rad-antenna-tip, .rad-antenna-collar";
export const EMPTY_RECT: HitRect = Object.freeze({ x: 0, y: 0, width: 0, height: 0, parts: [] });

// The smallest whole-pixel box that covers the edges.
function wholePixels(left: number, top: number, right: number, bottom: number): Box {
  const x = Math.floor(left);
  const y = Math.floor(top);
  return { x, y, width: Math.ceil(right) - x, height: Math.ceil(bottom) - y };
}

/**
 * The outline parts under `root` (the root itself when none matches), each widened to whole
 * pixels, and the smallest whole-pixel rectangle that covers them; parts that are not laid out
 * are left out.
 */
export function measureHitRect(root: Element): HitRect {
  const elements = Array.from(root.querySelectorAll(HIT_SELECTOR));
  const parts: Box[] = [];
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const part of elements.length > 0 ? elements : [root]) {
    const box = part.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    parts.push(wholePixels(box.left, box.top, box.right, box.bottom));
    left = Math.min(left, box.left);
    top = Math.min(top, box.top);
    right = Math.max(right, box.right);
    bottom = Math.max(bottom, box.bottom);
  }
  if (left === Infinity) return EMPTY_RECT;
  return { ...wholePixels(left, top, right, bottom), parts };
}

/** The outline moved down so that its top is at `y` at least. */
export function lowered(rect: HitRect, y: number): HitRect {
  const dy = Math.max(0, y - rect.y);
  if (dy === 0) return rect;
  return { ...rect, y: rect.y + dy, parts: rect.parts.map((p) => ({ ...p, y: p.y + dy })) };
}

const sameBox = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export function sameRect(a: HitRect, b: HitRect): boolean {
  return sameBox(a, b) && a.parts.length === b.parts.length && a.parts.every((p, i) => sameBox(p, b.parts[i]!));
}
