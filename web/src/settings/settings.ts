// The settings record on the front end's side: its defaults, the normaliser for whatever
// arrives (a host reply, an event payload, local storage), loading and saving inside and
// outside the desktop shell, the change subscription and the patch the controller saves.
import { FX_MODES, type FxMode } from "../audio/radioFx";
import { callHost, isDesktopShell, listenHost, type Unsubscribe } from "../host/hostBridge";
import { parseBinding, type Binding } from "../host/talkKey";
import { isJsonObject } from "../link/json";
import { getCadOriginOverride, setCadOriginOverride } from "../link/origin";
import { defaultStorage, type KeyValueStorage } from "../link/storage";

export { isJsonObject as isPlainObject } from "../link/json";
export { parseBinding } from "../host/talkKey";

/** The channel plan that `presetIndex` refers to. */
export const PRESET_PLAN = 2;

/** Local-storage item holding the record outside the desktop shell. */
export const SETTINGS_STORAGE_KEY = "quenvale.radio.settings";

export interface RadioSettings {
  volume: number;
  presetIndex: number;
  presetPlan: number;
  deviceId: string;
  fxMode: FxMode;
  pttBinding: Binding | null;
  toggleShortcut: string;
  positionLocked: boolean;
  cadOrigin: string;
  setupDone: boolean;
  autostart: boolean;
}

export type SettingsPatch = Partial<RadioSettings>;

/** The defaults, in the order in which the record is stored. */
export const DEFAULT_SETTINGS: Readonly<RadioSettings> = Object.freeze({
  volume: 0.8,
  presetIndex: 0,
  presetPlan: PRESET_PLAN,
  deviceId: "",
  fxMode: "light",
  pttBinding: null,
  toggleShortcut: "CommandOrControl+Shift+R",
  positionLocked: false,
  cadOrigin: "",
  setupDone: false,
  autostart: false,
});

function defaults(): RadioSettings {
  return { ...DEFAULT_SETTINGS };
}

/** A complete record from any value: each key taken only when it passes its test. */
export function normalizeSettings(value: unknown): RadioSettings {
  const out = defaults();
  if (!isJsonObject(value)) return out;
  const v = value;
  if (typeof v.volume === "number" && Number.isFinite(v.volume)) out.volume = Math.min(1, Math.max(0, v.volume));
  // An index saved under another channel plan points at another channel: start over.
  if (v.presetPlan === PRESET_PLAN && typeof v.presetIndex === "number" && Number.isInteger(v.presetIndex) && v.presetIndex >= 0) {
    out.presetIndex = v.presetIndex;
  }
  if (typeof v.deviceId === "string") out.deviceId = v.deviceId;
  if (typeof v.fxMode === "string" && (FX_MODES as readonly string[]).includes(v.fxMode)) out.fxMode = v.fxMode as FxMode;
  if (v.pttBinding !== null) out.pttBinding = parseBinding(v.pttBinding);
  if (typeof v.toggleShortcut === "string" && v.toggleShortcut.length > 0) out.toggleShortcut = v.toggleShortcut;
  if (typeof v.positionLocked === "boolean") out.positionLocked = v.positionLocked;
  if (typeof v.cadOrigin === "string") out.cadOrigin = v.cadOrigin;
  if (typeof v.setupDone === "boolean") out.setupDone = v.setupDone;
  if (typeof v.autostart === "boolean") out.autostart = v.autostart;
  return out;
}

export interface Microphone {
  deviceId: string;
  label: string;
}

/** Where the saved microphone is in the list; `fellBack` when it is no longer listed. */
export function savedDeviceIndex(
  devices: readonly Microphone[],
  deviceId: string,
): { index: number; fellBack: boolean } {
  if (devices.length === 0 || deviceId === "") return { index: 0, fellBack: false };
  const index = devices.findIndex((d) => d.deviceId === deviceId);
  return index >= 0 ? { index, fellBack: false } : { index: 0, fellBack: true };
}

function readStored(storage: KeyValueStorage | null): RadioSettings {
  try {
    const text = storage?.getItem(SETTINGS_STORAGE_KEY);
    return normalizeSettings(typeof text === "string" ? JSON.parse(text) : null);
  } catch {
    return defaults();
  }
}

/**
 * The record from the host inside the shell, else from local storage; never fails. Inside the
 * shell a refusal means that the host could not read its settings file yet (another program
 * holds it): null, and "settings://changed" brings the record once the host has read it.
 */
export async function loadSettings(storage: KeyValueStorage | null = defaultStorage()): Promise<RadioSettings | null> {
  if (isDesktopShell()) {
    const reply = await callHost("get_settings");
    if (!reply.ok) {
      console.warn("[settings] not read yet:", reply.error);
      return null;
    }
    return normalizeSettings(reply.value);
  }
  return readStored(storage);
}

/**
 * Writes a partial record; resolves to whether it was kept. Inside the shell the host merges,
 * checks, writes and announces it; a refusal is logged. Outside it the patch is laid over the
 * stored record; storage that is full or switched off keeps what it had.
 */
export async function saveSettings(
  patch: SettingsPatch,
  storage: KeyValueStorage | null = defaultStorage(),
): Promise<boolean> {
  if (isDesktopShell()) {
    const reply = await callHost("set_settings", { patch });
    if (!reply.ok) console.warn("[settings] save refused:", reply.error);
    return reply.ok;
  }
  // Normalised again, so that the stored form stays a complete record of known keys.
  const merged = normalizeSettings({ ...readStored(storage), ...patch });
  if (storage === null) return false;
  try {
    storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(merged));
    return true;
  } catch {
    return false;
  }
}

/** Every change the host announces, as a normalised record. Outside the shell nothing arrives. */
export function onSettingsChanged(callback: (settings: RadioSettings) => void): Promise<Unsubscribe> {
  return listenHost("settings://changed", (payload) => callback(normalizeSettings(payload)));
}

export interface PatchState {
  hydrated: boolean;
  deviceChosen: boolean;
  devices: readonly Microphone[];
  deviceIndex: number;
  volume: number;
  presetIndex: number;
  fxMode: FxMode;
}

/** What the controller saves: nothing before the settings have loaded. */
export function settingsPatch(state: PatchState): SettingsPatch | null {
  if (!state.hydrated) return null;
  const patch: SettingsPatch = {
    volume: state.volume,
    presetIndex: state.presetIndex,
    presetPlan: PRESET_PLAN,
    fxMode: state.fxMode,
  };
  if (state.devices.length > 0 && state.deviceChosen) {
    patch.deviceId = state.devices[state.deviceIndex]?.deviceId ?? "";
  }
  return patch;
}

/** Hands the saved server override to the origin; warns when a non-empty one is not accepted. */
export function applyCadOrigin(cadOrigin: string): void {
  setCadOriginOverride(cadOrigin === "" ? null : cadOrigin);
  if (cadOrigin !== "" && getCadOriginOverride() === null) {
    console.warn("[settings] cadOrigin ignored (not https, or http off loopback):", cadOrigin);
  }
}

/** The show/hide accelerator as the screen shows it (the default reads CTRL+SHIFT+R). */
export function toggleLabel(toggleShortcut: string): string {
  return toggleShortcut.replace("CommandOrControl", "CTRL").toUpperCase();
}
