/** The radio's outline in whole CSS pixels of the window's client area. */
export interface HitRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The parts whose union is the radio's outline. */
export const HIT_SELECTOR = ".rad-chassis, .rad-antenna-whip, .rad-antenna-tip, .rad-antenna-collar";
export const EMPTY_RECT: HitRect = Object.freeze({ x: 0, y: 0, width: 0, height: 0 });

/**
 * The smallest whole-pixel rectangle that covers the outline parts under `root` (the root
 * itself when none matches); parts that are not laid out are left out.
 */
export function measureHitRect(root: Element): HitRect {
  const parts = Array.from(root.querySelectorAll(HIT_SELECTOR));
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const part of parts.length > 0 ? parts : [root]) {
    const box = part.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    left = Math.min(left, box.left);
    top = Math.min(top, box.top);
    right = Math.max(right, box.right);
    bottom = Math.max(bottom, box.bottom);
  }
  if (left === Infinity) return EMPTY_RECT;
  const x = Math.floor(left);
  const y = Math.floor(top);
  return { x, y, width: Math.ceil(right) - x, height: Math.ceil(bottom) - y };
}

export function sameRect(a: HitRect, b: HitRect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}
