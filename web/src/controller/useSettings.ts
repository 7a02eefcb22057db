// The settings record: loaded once and applied, replaced by the host's change events, and the
// controller's part of it written back with a throttle.
import { useEffect, useMemo } from "react";
import { SETTINGS_NOT_KEPT_NOTICE } from "../screen/notices";
import { migrateLegacyPreset } from "../link/communities";
import { cadOriginRefusal } from "../link/origin";
import { SaveThrottle } from "../settings/saveThrottle";
import {
  applyCadOrigin,
  loadSettings,
  onSettingsChanged,
  saveSettings,
  settingsPatch,
  toggleLabel,
  type RadioSettings,
  type SettingsPatch,
} from "../settings/settings";
import type { ScreenState } from "../screen/screenState";
import type { ControllerStore } from "./store";
import { useHostSubscription } from "./useHostSubscription";
import { MIC_NOTICE_MS } from "./useTimers";
import { useControllerState } from "./useControllerState";

/** Saves a patch; the first save that is not kept makes the player due to be told. */
export function saveAndTell(store: ControllerStore, patch: SettingsPatch): void {
  void saveSettings(patch).then((kept) => {
    if (!kept && store.get().settingsNotice === "none") store.set({ settingsNotice: "due" });
  });
}

/**
 * The player is told once: the notice counts as told after the idle screen has shown it for
 * MIC_NOTICE_MS; a screen that leaves idle earlier shows it again when it comes back.
 */
export function useSettingsNotice(store: ControllerStore, screen: ScreenState): void {
  const showing = screen.kind === "idle" && screen.notice === SETTINGS_NOT_KEPT_NOTICE;
  useEffect(() => {
    if (!showing) return;
    const timer = setTimeout(() => store.set({ settingsNotice: "told" }), MIC_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [store, showing]);
}

/**
 * A change the host announces. Until a record has been taken in (the host could not read its
 * file at the start, or its answer is still on the way) it is taken in whole, as a load is.
 */
export function takeChangedSettings(store: ControllerStore, record: RadioSettings): void {
  if (store.get().settings === null) {
    applyLoadedSettings(store, record);
  } else {
    store.set({ settings: record });
  }
}

export function applyLoadedSettings(store: ControllerStore, record: RadioSettings): void {
  applyCadOrigin(record.cadOrigin);
  store.objects.player?.setFxMode(record.fxMode);
  store.set((s) => ({
    volume: record.volume,
    presetIndex: record.presetIndex,
    communityFile: migrateLegacyPreset(s.communityFile, record.presetIndex, record.presetPlan),
    fxMode: record.fxMode,
    binding: s.binding ?? record.pttBinding,
    toggleLabel: toggleLabel(record.toggleShortcut),
    originRefusal: cadOriginRefusal(),
    settings: record,
    settingsUnread: false,
  }));
}

export function useSettings(store: ControllerStore): void {
  const s = useControllerState(store);
  useEffect(() => {
    let mounted = true;
    void loadSettings().then((record) => {
      if (!mounted) return;
      if (record !== null) {
        applyLoadedSettings(store, record);
      } else if (store.get().settings === null) {
        // Nothing runs on stand-in defaults (another server, the set-up again): the screen says
        // so until the host's change event brings the record.
        store.set({ settingsUnread: true });
      }
    });
    return () => {
      mounted = false;
    };
  }, [store]);

  useHostSubscription(() => onSettingsChanged((record) => takeChangedSettings(store, record)), [store]);

  const throttle = useMemo(() => new SaveThrottle((patch) => saveAndTell(store, patch)), [store]);
  useEffect(() => () => throttle.cancel(), [throttle]);
  const hydrated = s.settings !== null;
  useEffect(() => {
    throttle.changed(controllerSettingsPatch(store));
  }, [store, throttle, hydrated, s.volume, s.presetIndex, s.fxMode, s.devices, s.deviceIndex]);
}

/** What the controller's state would save now. */
export function controllerSettingsPatch(store: ControllerStore) {
  const s = store.get();
  return settingsPatch({
    hydrated: s.settings !== null,
    deviceChosen: store.objects.deviceChosen,
    devices: s.devices,
    deviceIndex: s.deviceIndex,
    volume: s.volume,
    presetIndex: s.presetIndex,
    fxMode: s.fxMode,
  });
}
