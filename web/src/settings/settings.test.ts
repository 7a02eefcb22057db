import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getCadOriginOverride, setCadOriginOverride } from "../link/origin";
import type { KeyValueStorage } from "../link/storage";
import { installFakeShell, type FakeShell } from "../host/testing/fakeShell";
import {
  applyCadOrigin,
  DEFAULT_SETTINGS,
  loadSettings,
  normalizeSettings,
  onSettingsChanged,
  savedDeviceIndex,
  saveSettings,
  SETTINGS_STORAGE_KEY,
  settingsPatch,
  toggleLabel,
  type PatchState,
  type RadioSettings,
} from "./settings";

let logs: unknown[][];
beforeEach(() => {
  logs = [];
  localStorage.clear();
  for (const level of ["log", "info", "warn", "error"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push([level, ...args]));
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  setCadOriginOverride(null);
});

const withDefaults = (changes: Partial<RadioSettings>): RadioSettings => ({ ...DEFAULT_SETTINGS, ...changes });

describe("normalizeSettings", () => {
  it.each<[string, unknown, Partial<RadioSettings>]>([
    ["null", null, {}],
    ["an array", [{ volume: 0.1 }], {}],
    ["a text", "volume", {}],
    ["a volume above 1", { volume: 1.7 }, { volume: 1 }],
    ["a volume below 0", { volume: -0.2 }, { volume: 0 }],
    ["a volume that is not a number", { volume: Number.NaN }, {}],
    ["an infinite volume", { volume: Number.POSITIVE_INFINITY }, {}],
    ["a volume as text", { volume: "0.5" }, {}],
    ["an index without a plan", { presetIndex: 3 }, {}],
    ["an index under plan 2", { presetIndex: 3, presetPlan: 2 }, { presetIndex: 3 }],
    ["an index under plan 1", { presetIndex: 3, presetPlan: 1 }, {}],
    ["a fractional index", { presetIndex: 2.5, presetPlan: 2 }, {}],
    ["a negative index", { presetIndex: -1, presetPlan: 2 }, {}],
    ["a device identifier", { deviceId: "mic-7" }, { deviceId: "mic-7" }],
    ["an fx mode", { fxMode: "full" }, { fxMode: "full" }],
    ["an upper-case fx mode", { fxMode: "LIGHT" }, {}],
    ["an unknown fx mode", { fxMode: "heavy" }, {}],
    ["an empty accelerator", { toggleShortcut: "" }, {}],
    ["an accelerator", { toggleShortcut: "Alt+F9" }, { toggleShortcut: "Alt+F9" }],
    ["a binding with an extra key", { pttBinding: { kind: "mouse", code: 2, label: "M5" } }, { pttBinding: { kind: "mouse", code: 2 } }],
    ["a binding of another kind", { pttBinding: { kind: "pad", code: 2 } }, {}],
    ["a null binding", { pttBinding: null }, {}],
    ["flags", { positionLocked: true, setupDone: true, autostart: true }, { positionLocked: true, setupDone: true, autostart: true }],
    ["flags that are not booleans", { positionLocked: 1, setupDone: "yes", autostart: null }, {}],
    ["a server override", { cadOrigin: "ftp://anything" }, { cadOrigin: "ftp://anything" }],
  ])("%s", (_what, value, changes) => {
    expect(normalizeSettings(value)).toEqual(withDefaults(changes));
  });

  it("drops unknown keys, schema among them, and keeps the table's order", () => {
    const out = normalizeSettings({ schema: 1, extra: "x", autostart: true, volume: 0.3 });
    expect(Object.keys(out)).toEqual(Object.keys(DEFAULT_SETTINGS));
    expect(out.presetPlan).toBe(2);
    expect(out).not.toHaveProperty("schema");
  });

  it("gives a fresh record every time", () => {
    const a = normalizeSettings(null);
    a.volume = 0.1;
    expect(normalizeSettings(null).volume).toBe(0.8);
    expect(DEFAULT_SETTINGS.volume).toBe(0.8);
  });
});

describe("savedDeviceIndex", () => {
  const mics = [{ deviceId: "a", label: "A" }, { deviceId: "b", label: "B" }];
  it.each([
    [[], "b", { index: 0, fellBack: false }],
    [mics, "", { index: 0, fellBack: false }],
    [mics, "b", { index: 1, fellBack: false }],
    [mics, "gone", { index: 0, fellBack: true }],
  ])("%j with %j", (devices, id, expected) => {
    expect(savedDeviceIndex(devices, id)).toEqual(expected);
  });
});

describe("settingsPatch", () => {
  const state: PatchState = {
    hydrated: true, deviceChosen: false, devices: [{ deviceId: "a", label: "A" }], deviceIndex: 0,
    volume: 0.4, presetIndex: 5, fxMode: "off",
  };
  it("saves nothing before the settings have loaded", () => {
    expect(settingsPatch({ ...state, hydrated: false })).toBeNull();
  });
  it("leaves the microphone alone until one was chosen", () => {
    expect(settingsPatch(state)).toEqual({ volume: 0.4, presetIndex: 5, presetPlan: 2, fxMode: "off" });
    expect(settingsPatch({ ...state, deviceChosen: true, devices: [] })).not.toHaveProperty("deviceId");
  });
  it("names the chosen microphone, or the default when the index holds none", () => {
    expect(settingsPatch({ ...state, deviceChosen: true })?.deviceId).toBe("a");
    expect(settingsPatch({ ...state, deviceChosen: true, deviceIndex: 3 })?.deviceId).toBe("");
  });
});

describe("outside the desktop shell", () => {
  it("saving onto an empty store writes a complete record in the table's order", async () => {
    await saveSettings({ volume: 0.5 });
    const text = localStorage.getItem(SETTINGS_STORAGE_KEY);
    expect(text).toBe(
      '{"volume":0.5,"presetIndex":0,"presetPlan":2,"deviceId":"","fxMode":"light","pttBinding":null,' +
        '"toggleShortcut":"CommandOrControl+Shift+R","positionLocked":false,"cadOrigin":"","setupDone":false,"autostart":false}',
    );
    await saveSettings({ setupDone: true, pttBinding: { kind: "key", code: 20 } });
    expect(await loadSettings()).toEqual(withDefaults({ volume: 0.5, setupDone: true, pttBinding: { kind: "key", code: 20 } }));
    expect(logs).toEqual([]);
  });

  it("loads the defaults from a missing, corrupt or unreachable store", async () => {
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
    localStorage.setItem(SETTINGS_STORAGE_KEY, "{not json");
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
    const broken: KeyValueStorage = {
      getItem: () => { throw new Error("SecurityError"); },
      setItem: () => { throw new Error("QuotaExceededError"); },
      removeItem: () => undefined,
    };
    expect(await loadSettings(broken)).toEqual(DEFAULT_SETTINGS);
    await expect(saveSettings({ volume: 0.1 }, broken)).resolves.toBe(false);
    await expect(saveSettings({ volume: 0.1 }, null)).resolves.toBe(false);
    await expect(saveSettings({ volume: 0.1 })).resolves.toBe(true);
    expect(await loadSettings(null)).toEqual(DEFAULT_SETTINGS);
    expect(logs).toEqual([]);
  });

  it("subscribing to changes does nothing", async () => {
    const seen: unknown[] = [];
    const unsubscribe = await onSettingsChanged((s) => seen.push(s));
    await saveSettings({ volume: 0.2 });
    unsubscribe();
    expect(seen).toEqual([]);
  });
});

describe("inside the desktop shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it("loads through get_settings and normalises the reply; a refusal is no record yet", async () => {
    shell.commands.get_settings = () => ({ schema: 1, volume: 0.25, presetIndex: 4, pttBinding: { kind: "key", code: 84 } });
    expect(await loadSettings()).toEqual(withDefaults({ volume: 0.25, pttBinding: { kind: "key", code: 84 } }));
    shell.commands.get_settings = () => { throw "settings: C:\\cfg\\settings.json cannot be read for now (a sharing violation)"; };
    expect(await loadSettings()).toBeNull();
    shell.commands.get_settings = () => "not a record";
    expect(await loadSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.length).toBe(0);
  });

  it("saves the patch through set_settings; a refusal is a warning and an unkept save", async () => {
    shell.commands.set_settings = () => ({});
    await expect(saveSettings({ volume: 0.3 })).resolves.toBe(true);
    expect(shell.calls.at(-1)).toEqual({ name: "set_settings", args: { patch: { volume: 0.3 } } });
    expect(logs).toEqual([]);
    shell.commands.set_settings = () => { throw "settings: volume must be between 0 and 1"; };
    await expect(saveSettings({ volume: 2 })).resolves.toBe(false);
    expect(logs).toEqual([["warn", "[settings] save refused:", "settings: volume must be between 0 and 1"]]);
    expect(localStorage.length).toBe(0);
  });

  it("passes every change through the normaliser", async () => {
    const seen: RadioSettings[] = [];
    await onSettingsChanged((s) => seen.push(s));
    shell.emit("settings://changed", { schema: 1, volume: 0.6, positionLocked: true });
    shell.emit("settings://changed", "garbage");
    expect(seen).toEqual([withDefaults({ volume: 0.6, positionLocked: true }), DEFAULT_SETTINGS]);
  });
});

describe("applying the loaded record", () => {
  it("hands the server override over and warns when it is refused", () => {
    applyCadOrigin("https://cad.example.org/x");
    expect(getCadOriginOverride()).toBe("https://cad.example.org");
    expect(logs).toEqual([]);
    applyCadOrigin("http://cad.example.org");
    expect(getCadOriginOverride()).toBeNull();
    expect(logs).toEqual([["warn", "[settings] cadOrigin ignored (not https, or http off loopback):", "http://cad.example.org"]]);
    applyCadOrigin("");
    expect(logs).toHaveLength(1);
  });

  it.each([
    ["CommandOrControl+Shift+R", "CTRL+SHIFT+R"],
    ["Alt+CommandOrControl+CommandOrControl", "ALT+CTRL+COMMANDORCONTROL"],
    ["Shift+F9", "SHIFT+F9"],
  ])("the toggle %s reads %s", (shortcut, label) => {
    expect(toggleLabel(shortcut)).toBe(label);
  });
});
