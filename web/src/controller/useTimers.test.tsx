// Transient texts clear themselves a fixed time after they were last set, also when the same
// text is set again while it shows.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_A_CHANNEL } from "../screen/lcdText";
import { MIC_READY_NOTICE } from "../screen/notices";
import { ControllerStore, initialState, type ControllerState, type TransientKey } from "./store";
import { useTimers } from "./useTimers";

function rig() {
  const store = new ControllerStore(initialState({ v: 1, active_gid: null, communities: [] }));
  function Harness() {
    useTimers(store);
    return null;
  }
  render(<Harness />);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("transient texts", () => {
  it("tells the listeners when the same text is set again", () => {
    const store = new ControllerStore(initialState({ v: 1, active_gid: null, communities: [] }));
    const heard = vi.fn();
    store.subscribe(heard);
    store.set({ deniedReason: "busy" });
    store.set({ deniedReason: "busy" });
    store.set({ volume: store.get().volume });
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it.each<[TransientKey, ControllerState[TransientKey], number]>([
    ["blockedReason", "no_link", 1500],
    ["deniedReason", "busy", 1500],
    ["refusedTune", "123450", 1500],
    ["entryError", NOT_A_CHANNEL, 1500],
    ["micNotice", MIC_READY_NOTICE, 4000],
  ])("%s set again 1 s later clears itself %i ms after the second time", (key, value, ms) => {
    const store = rig();
    act(() => store.set({ [key]: value }));
    act(() => vi.advanceTimersByTime(1000));
    act(() => store.set({ [key]: value }));
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(store.get()[key]).toEqual(value);
    act(() => vi.advanceTimersByTime(1));
    expect(store.get()[key]).toBeNull();
  });

  it("takes a refused keypad entry away with its refusal, back to the channel", () => {
    const store = rig();
    act(() => store.set({ entryDigits: "10", entryError: NOT_A_CHANNEL }));
    act(() => vi.advanceTimersByTime(1499));
    expect(store.get()).toMatchObject({ entryDigits: "10", entryError: NOT_A_CHANNEL });
    act(() => vi.advanceTimersByTime(1));
    expect(store.get()).toMatchObject({ entryDigits: "", entryError: null });
    // An entry typed after the refusal is the player's own and stays.
    act(() => store.set({ entryDigits: "1", entryError: null }));
    act(() => vi.advanceTimersByTime(5000));
    expect(store.get().entryDigits).toBe("1");
  });
});
