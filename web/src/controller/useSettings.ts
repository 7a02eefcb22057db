// The settings record: loaded once and applied, replaced by the host's change events, and the
// controller's part of it written back with a throttle.
import { useEffect, useRef } from "react";
import { migrateLegacyPreset } from "../link/communities";
import { getCadOriginOverride, setCadOriginOverride } from "../link/origin";
import { loadSettings, onSettingsChanged, saveSettings, settingsPatch, type RadioSettings } from "../settings/settings";
import type { ControllerState, ControllerStore } from "./store";
import { useHostSubscription } from "./useHostSubscription";

export const SAVE_THROTTLE_MS = 500;

/** The show/hide shortcut as the screen shows it: CommandOrControl+Shift+R reads CTRL+SHIFT+R. */
export function toggleLabelOf(accelerator: string): string {
  return accelerator.replace("CommandOrControl", "CTRL").toUpperCase();
}

export function applyLoadedSettings(store: ControllerStore, record: RadioSettings): void {
  setCadOriginOverride(record.cadOrigin === "" ? null : record.cadOrigin);
  if (record.cadOrigin !== "" && getCadOriginOverride() === null) {
    console.warn("[settings] cadOrigin ignored (not https, or http off loopback):", record.cadOrigin);
  }
  store.objects.player?.setFxMode(record.fxMode);
  store.set((s) => ({
    volume: record.volume,
    presetIndex: record.presetIndex,
    communityFile: migrateLegacyPreset(s.communityFile, record.presetIndex, record.presetPlan),
    fxMode: record.fxMode,
    binding: s.binding ?? record.pttBinding,
    toggleLabel: toggleLabelOf(record.toggleShortcut),
    settings: record,
  }));
}

export function useSettings(store: ControllerStore, s: ControllerState): void {
  useEffect(() => {
    let mounted = true;
    void loadSettings().then((record) => {
      if (mounted) applyLoadedSettings(store, record);
    });
    return () => {
      mounted = false;
    };
  }, [store]);

  useHostSubscription(() => onSettingsChanged((record) => store.set({ settings: record })), [store]);

  const lastSave = useRef(-Infinity);
  const hydrated = s.settings !== null;
  useEffect(() => {
    const patch = settingsPatch({
      hydrated,
      deviceChosen: store.objects.deviceChosen,
      devices: s.devices,
      deviceIndex: s.deviceIndex,
      volume: s.volume,
      presetIndex: s.presetIndex,
      fxMode: s.fxMode,
    });
    if (!patch) return;
    const save = () => {
      lastSave.current = Date.now();
      void saveSettings(patch);
    };
    if (Date.now() - lastSave.current >= SAVE_THROTTLE_MS) save();
    const timer = setTimeout(save, SAVE_THROTTLE_MS);
    return () => clearTimeout(timer);
  }, [store, hydrated, s.volume, s.presetIndex, s.fxMode, s.devices, s.deviceIndex]);
}
