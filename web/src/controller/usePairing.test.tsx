// The pairing hook with the real pairing client over a scripted server: the code on screen and
// the first gesture, with the approval page's pop-up blocked as a phone browser blocks it.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeFetch, jsonAnswer } from "../link/testing/fakeFetch";
import { ControllerStore, initialState } from "./store";
import { usePairing } from "./usePairing";

const EMPTY = { v: 1 as const, active_gid: null, communities: [] };

const CLAIMED = { status: "claimed", token: "tok-1", community: "vsr", community_name: "Velmora", community_icon_url: null };

function rig(reachable: () => boolean, poll: object = { status: "pending" }, pollIntervalMs = 60_000) {
  let codes = 0;
  const { fetchFn, requests } = fakeFetch((url) => {
    if (!url.includes("/pair/start")) return jsonAnswer(200, poll);
    if (!reachable()) return new Error("offline");
    codes += 1;
    return jsonAnswer(200, { code: `CODE${codes}`, expires_in: 300 });
  });
  const store = new ControllerStore(initialState(EMPTY));
  store.set({ settings: {} as never });
  function Harness() {
    usePairing(store, { client: { fetchFn, pollIntervalMs } });
    return null;
  }
  render(<Harness />);
  const starts = () => requests.filter((r) => r.url.includes("/pair/start")).length;
  return { store, starts };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 20)));

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("open", () => null);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("pairing and the first gesture", () => {
  it("keeps the code on screen when the first tap comes, so its link approves this radio", async () => {
    const r = rig(() => true);
    await settle();
    expect(r.store.get().pairingCode).toBe("CODE1");
    expect(r.store.get().approvalUrlShown).toMatch(/\/radio\/pair\?code=CODE1$/);
    await act(async () => {
      window.dispatchEvent(new Event("pointerdown"));
    });
    await settle();
    expect(r.store.get()).toMatchObject({ pairingCode: "CODE1", pairingRequested: true });
    expect(r.starts()).toBe(1);
  });

  it("asks for a code again at the first gesture when none could be had", async () => {
    let up = false;
    const r = rig(() => up);
    await settle();
    expect(r.store.get().pairingCode).toBeNull();
    up = true;
    await act(async () => {
      window.dispatchEvent(new Event("keydown"));
    });
    await settle();
    expect(r.store.get().pairingCode).toBe("CODE1");
    expect(r.starts()).toBe(2);
  });

  it("tells the player when the page's storage does not keep the pairing, until it does", async () => {
    const keep = Storage.prototype.setItem;
    const refuse = vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
      if (key === "quenvale.radio.communities") throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      keep.call(this, key, value);
    });
    const r = rig(() => true, CLAIMED, 10);
    await settle();
    await settle();
    expect(r.store.get().communityFile.communities.map((c) => c.token)).toEqual(["tok-1"]);
    expect(localStorage.getItem("quenvale.radio.communities")).toBeNull();
    expect(r.store.get().pairingNotKept).toBe(true);
    // Room again: the next change of the file is kept, and the notice goes.
    refuse.mockRestore();
    act(() => r.store.set((s) => ({ communityFile: { ...s.communityFile } })));
    expect(JSON.parse(localStorage.getItem("quenvale.radio.communities")!).communities[0].token).toBe("tok-1");
    expect(r.store.get().pairingNotKept).toBe(false);
  });
});
