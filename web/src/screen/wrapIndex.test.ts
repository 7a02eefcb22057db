import { wrapIndex } from "./wrapIndex";

describe("wrapIndex", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [-1, -3, 0],
    [-1, 4, 3],
    [4, 4, 0],
    [9, 4, 1],
    [-9, 4, 3],
  ])("wrapIndex(%s, %s) is %s", (i, n, out) => expect(wrapIndex(i, n)).toBe(out));
});
