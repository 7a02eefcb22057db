import { describe, expect, it } from "vitest";

describe("front-end project", () => {
  it("runs its unit tests under jsdom", () => {
    expect(typeof document.createElement).toBe("function");
  });
});
