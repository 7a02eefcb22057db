// Stepping through a list that wraps around at both ends (menu rows, channels, microphones).

/** The non-negative remainder of i by n; 0 for an empty list, so -1 wraps to n - 1. */
export function wrapIndex(i: number, n: number): number {
  return n <= 0 ? 0 : ((i % n) + n) % n;
}
