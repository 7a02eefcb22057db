// The audio engines: the player and the capture for the page's life, the microphone's
// recovery and the system's device changes, the saved microphone, the volume and the menu's
// live microphone level.
import { useEffect } from "react";
import { CAPTURE_CODES } from "../audio/captureCodes";
import { MicCapture, watchDeviceChanges, watchMicRecovery, recoveryTrigger } from "../audio/capture";
import { createScanEnvironment, micLevelMeter } from "../audio/micScan";
import { RadioPlayer } from "../audio/radioPlayer";
import { onMicrophoneGone, onMicrophoneMoved } from "../host/hostBridge";
import {
  applySavedMic,
  DEVICE_WATCH_DEBOUNCE_MS,
  followDeviceChange,
  followStreamMove,
  noteDeviceChange,
  noteMicrophoneGone,
  retryMic,
  startMic,
} from "./microphone";
import type { ControllerStore } from "./store";
import { useControllerState } from "./useControllerState";
import { useHostSubscription } from "./useHostSubscription";

export function useEngines(store: ControllerStore): void {
  useEffect(() => {
    const o = store.objects;
    const player = new RadioPlayer();
    void player.start();
    const capture = new MicCapture({
      onFrame: (seq, packet) => {
        o.link?.sendAudio(seq, packet);
      },
      onMicLost: (result) => store.set({ micLive: false, micCode: result.code ?? CAPTURE_CODES.noMic }),
    });
    o.player = player;
    o.capture = capture;
    void startMic(store);
    return () => {
      capture.stop();
      player.stop();
      o.capture = null;
      o.player = null;
    };
  }, [store]);

  useEffect(() => {
    if (typeof navigator === "undefined") return;
    return watchMicRecovery(navigator, (trigger) => {
      const s = store.get();
      if (!s.micLive && recoveryTrigger(s.micCode) === trigger) void retryMic(store);
    });
  }, [store]);

  // The microphones shown follow the system's; a microphone lost under a running capture is
  // replaced by the default, and the screen says so; one that went away and came back is
  // opened again.
  useEffect(() => {
    if (typeof navigator === "undefined") return;
    const media = navigator.mediaDevices;
    const note = () => void noteDeviceChange(store);
    media?.addEventListener?.("devicechange", note);
    const stop = watchDeviceChanges(navigator, () => void followDeviceChange(store), DEVICE_WATCH_DEBOUNCE_MS);
    return () => {
      media?.removeEventListener?.("devicechange", note);
      stop();
    };
  }, [store]);

  // The shell says where the sound server moved the capture's stream, which the browser does not.
  useHostSubscription(() => onMicrophoneMoved((description) => followStreamMove(store, description)), [store]);
  // The shell says when the microphone in use went away, which a device that comes straight back
  // hides from the browser's list: the next settled change opens it again.
  useHostSubscription(() => onMicrophoneGone(() => noteMicrophoneGone(store)), [store]);
}

/** Selects the saved microphone once after each capture start. */
export function useSavedMic(store: ControllerStore): void {
  const s = useControllerState(store);
  useEffect(() => applySavedMic(store), [store, s.settings, s.devices]);
}

export function useVolume(store: ControllerStore, volume: number): void {
  useEffect(() => {
    store.objects.player?.setVolume(volume);
  }, [store, volume]);
}

/** The live level on the menu's MIC row while it is selected and the capture runs. */
export function useMenuMicMeter(store: ControllerStore): void {
  const s = useControllerState(store);
  const deviceId = s.devices[s.deviceIndex]?.deviceId ?? null;
  const on = s.menuOpen && s.menuRow === "device" && s.micLive && deviceId !== null;
  useEffect(() => {
    if (!on || deviceId === null) return;
    const env = createScanEnvironment();
    const meter = micLevelMeter(env, (level) => store.set({ menuMicLevel: level }));
    meter.watch(deviceId);
    return () => {
      meter.stop();
      env.dispose();
      store.set({ menuMicLevel: null });
    };
  }, [store, on, deviceId]);
}
