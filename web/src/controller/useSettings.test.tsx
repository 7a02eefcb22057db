// A save that is not kept tells the player once: the idle screen shows the notice until it has
// been seen for a while, however many saves fail, and a screen that leaves idle earlier shows it
// again when it comes back.
import { act, cleanup, render } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_NOT_KEPT_NOTICE } from "../screen/notices";
import { TUNED } from "../screen/testing/screens";
import type { Notice, ScreenState } from "../screen/screenState";
import { ControllerStore, initialState } from "./store";
import { installFakeShell } from "../host/testing/fakeShell";
import { getCadOriginOverride, setCadOriginOverride } from "../link/origin";
import { saveAndTell, useSettings, useSettingsNotice } from "./useSettings";
import { MIC_NOTICE_MS } from "./useTimers";

const idle = (notice: Notice | null): ScreenState => ({
  kind: "idle",
  tuned: TUNED,
  callsign: "UNIT",
  pttLabel: "T",
  notice,
  presets: [],
});

function rig(screen: () => ScreenState) {
  const store = new ControllerStore(initialState({ v: 1, active_gid: null, communities: [] }));
  function Harness() {
    useSyncExternalStore(store.subscribe, store.get);
    useSettingsNotice(store, screen());
    return null;
  }
  const view = render(<Harness />);
  return { store, rerender: () => view.rerender(<Harness />) };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
    throw new Error("QuotaExceededError");
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("settings that cannot be kept", () => {
  it("are told once on the idle screen, after as many failed saves as there are", async () => {
    let screen: ScreenState = { kind: "linking", phase: "connecting" };
    const { store, rerender } = rig(() => screen);
    for (let i = 0; i < 3; i++) saveAndTell(store, { volume: 0.5 });
    await act(async () => {});
    expect(store.get().settingsNotice).toBe("due");

    // Seen on the idle screen, but for less than the whole time: still due.
    screen = idle(SETTINGS_NOT_KEPT_NOTICE);
    rerender();
    act(() => void vi.advanceTimersByTime(MIC_NOTICE_MS - 1));
    screen = { kind: "menu", menu: {} as never };
    rerender();
    act(() => void vi.advanceTimersByTime(MIC_NOTICE_MS));
    expect(store.get().settingsNotice).toBe("due");

    screen = idle(SETTINGS_NOT_KEPT_NOTICE);
    rerender();
    act(() => void vi.advanceTimersByTime(MIC_NOTICE_MS));
    expect(store.get().settingsNotice).toBe("told");
    saveAndTell(store, { volume: 0.6 });
    await act(async () => {});
    expect(store.get().settingsNotice).toBe("told");
  });

  it("say nothing while saves are kept", async () => {
    vi.restoreAllMocks();
    const { store } = rig(() => idle(null));
    saveAndTell(store, { volume: 0.5 });
    await act(async () => {});
    expect(store.get().settingsNotice).toBe("none");
  });
});

describe("settings the host could not read yet", () => {
  it("hold everything back until the host's change event brings them, which is taken in whole", async () => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const shell = installFakeShell({
      get_settings: () => {
        throw "settings: C:\\cfg\\settings.json cannot be read for now (a sharing violation)";
      },
    });
    const store = new ControllerStore(initialState({ v: 1, active_gid: null, communities: [] }));
    function Harness() {
      useSettings(store);
      return null;
    }
    try {
      render(<Harness />);
      // The refused read comes back once the shell's script interface has loaded.
      await act(() => vi.waitFor(() => expect(store.get().settingsUnread).toBe(true), { timeout: 5000 }));
      expect(store.get().settings).toBeNull();
      expect(shell.calls.filter((c) => c.name === "set_settings")).toEqual([]);

      await act(async () => {
        shell.emit("settings://changed", { cadOrigin: "https://cad.example", setupDone: true, fxMode: "full" });
      });
      expect(store.get().settingsUnread).toBe(false);
      expect(store.get().settings).toMatchObject({ cadOrigin: "https://cad.example", setupDone: true });
      expect(store.get().fxMode).toBe("full");
      expect(getCadOriginOverride()).toBe("https://cad.example");
    } finally {
      shell.uninstall();
      setCadOriginOverride(null);
    }
  });
});
