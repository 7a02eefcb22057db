// The set-up wizard's effects: its start rule, its end and done timeout, the microphone step's
// capture start, scan, silent timeout, device watch and manual meter, and the key capture.
import { useEffect, useRef } from "react";
import { enumerateAudioInputs, watchDeviceChanges } from "../audio/capture";
import { createScanEnvironment, micLevelMeter, runMicScan } from "../audio/micScan";
import { setPttCaptureMode } from "../host/hostBridge";
import type { WizardNav } from "./actions";
import { DEVICE_WATCH_DEBOUNCE_MS, refreshDevices, selectDevice, startMic, stepDevice } from "./microphone";
import type { ControllerStore } from "./store";
import { saveAndTell } from "./useSettings";
import {
  INITIAL_WIZARD,
  manualSwitch,
  progressView,
  resultView,
  scanSelectDecision,
  scanStartDecision,
  SETUP_DONE_TIMEOUT_MS,
  setupDonePatch,
  setupReducer,
  shouldStartSetup,
  silentDelayMs,
  showingScan,
  type SetupAction,
} from "./wizard";
import { useControllerState, useDerivedValues } from "./useControllerState";

const sortedIds = (list: { deviceId: string }[]) =>
  list
    .map((d) => d.deviceId)
    .sort()
    .join("\n");

/** The wizard's part of the navigation keys. */
export function createWizardNav(store: ControllerStore): WizardNav {
  const dispatch = (action: SetupAction) =>
    store.set((s) => (s.wizard ? { wizard: setupReducer(s.wizard, action, s.desktopKeys) } : {}));
  return {
    back: () => dispatch("back"),
    select: () => {
      const s = store.get();
      if (s.wizard?.step === "mic" && s.devices.length > 0) {
        const decision = scanSelectDecision(s.scanView);
        if (decision === "ignore") return;
        if (decision === "retry") {
          store.set({ scanView: null, scanSerial: s.scanSerial + 1 });
          return;
        }
        if (decision === "keep-found" && s.scanView?.phase === "found") {
          const view = s.scanView;
          const keep = () => {
            const st = store.get();
            const index = st.devices.findIndex((dev) => dev.deviceId === view.deviceId);
            if (index < 0) return false;
            store.objects.deviceChosen = true;
            if (index !== st.deviceIndex) selectDevice(store, index);
            return true;
          };
          if (!keep()) {
            // The scan found a microphone the list does not know yet: list them again first.
            void refreshDevices(store).then(() => {
              if (store.get().scanView !== view) return;
              keep();
              store.set({ scanView: null });
              dispatch("select");
            });
            return;
          }
        }
      }
      dispatch("select");
    },
    deviceStep: (step) => {
      const manual = manualSwitch(store.get().scanView);
      if (manual) {
        store.objects.cancelScan?.();
        store.set({ scanView: manual });
      }
      stepDevice(store, step);
    },
  };
}

export function useWizard(store: ControllerStore, nav: WizardNav): void {
  const s = useControllerState(store);
  const d = useDerivedValues(store);

  // Start rule: once after launch, and whenever a token newly arrives, while set-up is not done.
  const seen = useRef<{ token: string | null; launchChecked: boolean }>({ token: d.token, launchChecked: false });
  useEffect(() => {
    const tokenArrived = seen.current.token === null && d.token !== null;
    seen.current.token = d.token;
    const start = shouldStartSetup({
      settingsReady: d.settingsReady,
      hasToken: d.token !== null,
      setupDone: s.settings?.setupDone ?? false,
      tokenArrived,
      launchChecked: seen.current.launchChecked,
    });
    if (d.settingsReady && d.token !== null) seen.current.launchChecked = true;
    if (start) store.set({ menuOpen: false, entryDigits: "", scanView: null, wizard: INITIAL_WIZARD });
  }, [store, d.token, s.settings]);

  // The end writes setupDone; the done step completes itself.
  const wizard = s.wizard;
  useEffect(() => {
    if (wizard === null) return;
    if (wizard.exit !== null) {
      const settings = store.get().settings;
      const patch = setupDonePatch(wizard.exit, settings?.setupDone ?? false);
      if (patch) {
        saveAndTell(store, patch);
        if (settings) store.set({ settings: { ...settings, ...patch } });
      }
      store.set({ scanView: null, wizard: null });
      return;
    }
    if (wizard.step !== "done") return;
    const timer = setTimeout(
      () => store.set((st) => (st.wizard ? { wizard: setupReducer(st.wizard, "timeout") } : {})),
      SETUP_DONE_TIMEOUT_MS,
    );
    return () => clearTimeout(timer);
  }, [store, wizard]);

  const atMic = d.setupActive && wizard?.step === "mic";
  useEffect(() => {
    if (atMic && !s.micLive) void startMic(store);
  }, [store, atMic, s.micLive]);

  // The spoken microphone test.
  const eligible = atMic && s.micLive && s.devices.length > 0;
  useEffect(() => {
    if (!eligible) return;
    const decision = scanStartDecision(store.get().scanView);
    if (decision === "retry-screen") store.set({ scanView: { phase: "silent" } });
    if (decision !== "start") return;
    store.set({ scanView: { phase: "opening" } });
    const env = createScanEnvironment();
    let live = true;
    const scan = runMicScan(env, {
      ...(store.objects.micStart ? { gate: store.objects.micStart } : {}),
      onProgress: (progress) => {
        if (live) store.set({ scanView: progressView(progress) });
      },
    });
    const cancel = () => {
      live = false;
      scan.cancel();
    };
    store.objects.cancelScan = cancel;
    void scan.done.then((result) => {
      if (!live) return;
      const view = resultView(result);
      if (view) store.set({ scanView: view });
    });
    return () => {
      cancel();
      env.dispose();
      if (store.objects.cancelScan === cancel) store.objects.cancelScan = null;
    };
  }, [store, eligible, s.scanSerial]);

  const silentMs = silentDelayMs(s.scanView);
  useEffect(() => {
    if (!atMic || s.devices.length === 0 || silentMs === null) return;
    const timer = setTimeout(nav.back, silentMs);
    return () => clearTimeout(timer);
  }, [atMic, s.devices.length, silentMs, s.scanView, nav]);

  // A microphone plugged in or out during the scan restarts it with the new list.
  const watching = eligible && showingScan(s.scanView);
  useEffect(() => {
    if (!watching || typeof navigator === "undefined") return;
    return watchDeviceChanges(navigator, () => {
      void (async () => {
        try {
          const now = await enumerateAudioInputs();
          const st = store.get();
          if (sortedIds(now) === sortedIds(st.devices) || !store.objects.capture) return;
          await refreshDevices(store);
          store.set((x) => ({ scanView: null, scanSerial: x.scanSerial + 1 }));
        } catch {
          // a failed check leaves the scan as it is
        }
      })();
    }, DEVICE_WATCH_DEBOUNCE_MS);
  }, [store, watching]);

  // The manual choice shows the selected microphone's live level.
  const manual = eligible && s.scanView?.phase === "manual";
  const deviceId = s.devices[s.deviceIndex]?.deviceId ?? null;
  useEffect(() => {
    if (!manual || deviceId === null) return;
    const env = createScanEnvironment();
    const meter = micLevelMeter(env, (level) =>
      store.set((st) => (st.scanView?.phase === "manual" ? { scanView: { phase: "manual", level } } : {})),
    );
    meter.watch(deviceId);
    return () => {
      meter.stop();
      env.dispose();
    };
  }, [store, manual, deviceId]);

  const capturing = d.setupActive && wizard?.capturing === true;
  useEffect(() => {
    if (!capturing) return;
    void setPttCaptureMode(true);
    return () => void setPttCaptureMode(false);
  }, [capturing]);
}
