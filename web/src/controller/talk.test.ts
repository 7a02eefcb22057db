import { describe, expect, it } from "vitest";
import { blockReason, pressDecision } from "./talk";

describe("talk press", () => {
  const base = { hasToken: true, addingCommunity: false, linkState: "open" as const, tuned: true };
  it.each([
    ["paired, linked and tuned", base, null],
    ["no token", { ...base, hasToken: false }, "not_paired"],
    ["adding a community", { ...base, addingCommunity: true }, "not_paired"],
    ["linked but untuned", { ...base, tuned: false }, "no_channel"],
    ["reconnecting", { ...base, linkState: "connecting" as const }, "no_link"],
    ["closed", { ...base, linkState: "closed" as const, tuned: false }, "no_link"],
  ])("%s", (_name, input, want) => {
    expect(blockReason(input)).toBe(want);
  });

  it("ignores a press while hidden, even a blocked one", () => {
    expect(pressDecision(true, "not_paired")).toEqual({ kind: "ignore" });
    expect(pressDecision(false, "no_link")).toEqual({ kind: "refuse", reason: "no_link" });
    expect(pressDecision(false, null)).toEqual({ kind: "transmit" });
  });
});
