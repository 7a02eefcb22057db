import { describe, expect, it } from "vitest";
import {
  addWhisper,
  deafenAckOutcome,
  muteExpired,
  NO_WHISPERS,
  removeWhisper,
  rxFloorOf,
  teardownSteps,
} from "./receive";

describe("the received floor", () => {
  it("lists the speakers, or the single callsign when there are none", () => {
    expect(rxFloorOf({ callsign: "1A-12", callsigns: ["1A-12", "DISPATCH"], emergency: true })).toEqual({
      callsigns: ["1A-12", "DISPATCH"],
      emergency: true,
    });
    expect(rxFloorOf({ callsign: "1A-12", callsigns: [], emergency: false }).callsigns).toEqual(["1A-12"]);
  });
});

describe("whispers", () => {
  const two = addWhisper(addWhisper(NO_WHISPERS, 7, "DISPATCH"), "8", "SUPERVISOR");

  it("ends a known speaker's whisper, the last one when none remain", () => {
    const one = removeWhisper(two, "7");
    expect(one).toMatchObject({ changed: true, last: false });
    expect([...one.whispers.values()]).toEqual(["SUPERVISOR"]);
    expect(removeWhisper(one.whispers, 8)).toMatchObject({ changed: true, last: true });
  });

  it("ignores an unknown speaker and ends all without a speaker id", () => {
    expect(removeWhisper(two, 99)).toEqual({ whispers: two, changed: false, last: false });
    expect(removeWhisper(two)).toMatchObject({ changed: true, last: true, whispers: NO_WHISPERS });
    expect(removeWhisper(NO_WHISPERS)).toMatchObject({ changed: false, last: false });
  });
});

describe("deafen, teardown and mute", () => {
  it("flashes only when an acknowledgement changes what is shown", () => {
    expect(deafenAckOutcome(false, true)).toEqual({ deafened: true, flash: true });
    expect(deafenAckOutcome(true, true)).toEqual({ deafened: true, flash: false });
  });

  it.each([
    [{ keyed: false, emergency: false }, ["close"]],
    [{ keyed: true, emergency: false }, ["tx_stop", "close"]],
    [{ keyed: true, emergency: true }, ["tx_stop", "emergency_end", "close"]],
  ])("teardown of %o", (run, want) => {
    expect(teardownSteps(run)).toEqual(want);
  });

  it("ends a timed mute by the hub's clock", () => {
    expect(muteExpired(1000, 999_999, 0)).toBe(false);
    expect(muteExpired(1000, 995_000, 5)).toBe(true);
  });
});
