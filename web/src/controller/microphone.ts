// Microphone operations shared by the start-up, the recovery watcher, the menu and the set-up
// wizard: one capture start at a time, a retry with its notice, and choosing a microphone.
import { CAPTURE_CODES } from "../audio/captureCodes";
import { isRecoverableMicError, startCapture, type AudioInput, type CaptureResult } from "../audio/capture";
import { resetWebviewPermissions } from "../host/hostBridge";
import { MIC_READY_NOTICE, micLostNotice, SAVED_MIC_GONE_NOTICE } from "../screen/notices";
import { wrapIndex } from "../screen/wrapIndex";
import { savedDeviceIndex } from "../settings/settings";
import type { ControllerStore } from "./store";

/** How long the system's device changes must rest before the radio looks at them. */
export const DEVICE_WATCH_DEBOUNCE_MS = 750;

function applyResult(store: ControllerStore, result: CaptureResult): void {
  store.set({ micLive: result.supported, micCode: result.code ?? CAPTURE_CODES.other });
}

/** The listed position of the microphone the capture runs on; 0 (the default) when unlisted. */
export function capturingIndex(devices: readonly AudioInput[], deviceId: string | null): number {
  return Math.max(0, devices.findIndex((d) => d.deviceId === deviceId));
}

/**
 * The listed position of the microphone in use: the one the sound server moved the stream to
 * when it is listed, otherwise the one the capture opened.
 */
function inUseIndex(store: ControllerStore, devices: readonly AudioInput[], deviceId: string | null): number {
  const moved = store.get().micMovedTo;
  const index = moved === null ? -1 : devices.findIndex((d) => d.label === moved);
  return index >= 0 ? index : capturingIndex(devices, deviceId);
}

/**
 * The sound server moved the capture's stream to the source described, and the web engine
 * does not say so: the selection goes to the listed microphone of that name, and the name is
 * shown even when none is listed. The stored choice stays until the player chooses.
 */
export function followStreamMove(store: ControllerStore, description: string): void {
  const { devices } = store.get();
  const index = devices.findIndex((d) => d.label === description);
  store.objects.deviceChosen = false;
  store.set({ micMovedTo: description, ...(index >= 0 ? { deviceIndex: index } : {}) });
}

/** Starts the capture; a start already in flight is shared. Resolves to whether it runs. */
export function startMic(store: ControllerStore): Promise<boolean> {
  const o = store.objects;
  const capture = o.capture;
  if (!capture) return Promise.resolve(false);
  if (o.micStart) return o.micStart;
  const request = ++o.captureRequest;
  const start = (async () => {
    try {
      const result = await startCapture(capture, resetWebviewPermissions);
      // A microphone chosen meanwhile owns the capture now.
      if (request !== o.captureRequest) return false;
      applyResult(store, result);
      if (!result.supported) return false;
      const devices = await capture.listInputs();
      if (request !== o.captureRequest) return false;
      o.savedMicApplied = false;
      store.set({ devices, deviceIndex: capturingIndex(devices, capture.deviceId), micMovedTo: null });
      return true;
    } finally {
      o.micStart = null;
    }
  })();
  o.micStart = start;
  return start;
}

/** Lists the microphones again; the selection stays on the one selected (the first when gone). */
export async function refreshDevices(store: ControllerStore): Promise<void> {
  const capture = store.objects.capture;
  if (!capture) return;
  const devices = await capture.listInputs();
  const st = store.get();
  store.set({ devices, deviceIndex: capturingIndex(devices, st.devices[st.deviceIndex]?.deviceId ?? null) });
}

/**
 * On each change of the system's microphones, before the changes settle: notes when the
 * microphone in use is not listed. The sound server has then moved the capture's stream to
 * another source, where it stays even when the microphone comes back (a device reloaded), and
 * the browser does not say so.
 */
export async function noteDeviceChange(store: ControllerStore): Promise<void> {
  const capture = store.objects.capture;
  const inUse = capture?.deviceId ?? null;
  if (!capture || inUse === null) return;
  const devices = await capture.listInputs();
  if (capture.deviceId === inUse && !devices.some((d) => d.deviceId === inUse)) store.objects.micWentAway = true;
}

/**
 * The shell saw the sound server move the capture's stream off a source that went away: the
 * microphone in use went away, also when it is listed again by the time the changes settle.
 */
export function noteMicrophoneGone(store: ControllerStore): void {
  if (store.objects.capture?.deviceId != null) store.objects.micWentAway = true;
}

/**
 * After the system's microphones changed: the list again, the selection on the microphone the
 * capture runs on. When that microphone is no longer listed while the capture runs, the sound
 * server has moved the stream elsewhere or it has gone silent, and the browser does not say
 * which: the capture starts again on the system's default and the screen says so, naming it.
 * When it went away and is back, the stream was moved off it meanwhile: the capture opens it
 * again, so that the microphone named is the one in use. The stored choice is left as it was
 * until the player chooses a microphone.
 */
export async function followDeviceChange(store: ControllerStore): Promise<void> {
  const o = store.objects;
  const capture = o.capture;
  if (!capture || o.micStart) return;
  const request = o.captureRequest;
  const devices = await capture.listInputs();
  // A start or a choice made meanwhile owns the capture and the list.
  if (request !== o.captureRequest || o.micStart) return;
  const wentAway = o.micWentAway;
  o.micWentAway = false;
  const inUse = capture.deviceId;
  const listed = devices.some((d) => d.deviceId === inUse);
  if (!store.get().micLive || inUse === null || (listed && !wentAway)) {
    store.set({ devices, deviceIndex: inUseIndex(store, devices, inUse) });
    return;
  }
  const mine = ++o.captureRequest;
  if (!listed) o.deviceChosen = false;
  const result = await capture.useDevice(listed ? inUse : null);
  if (mine !== o.captureRequest) return;
  applyResult(store, result);
  const now = await capture.listInputs();
  if (mine !== o.captureRequest) return;
  const index = capturingIndex(now, capture.deviceId);
  const lost = !listed && result.supported;
  store.set({ devices: now, deviceIndex: index, micMovedTo: null, ...(lost ? { micNotice: micLostNotice(now[index]?.label ?? "") } : {}) });
}

/** Starts the capture again; a success says so on the screen. */
export async function retryMic(store: ControllerStore): Promise<boolean> {
  if (!store.objects.capture) return false;
  const ok = await startMic(store);
  if (ok) store.set({ micNotice: MIC_READY_NOTICE });
  return ok;
}

/** Switches the capture to the listed microphone at `index`; a later switch overrides it. */
export function selectDevice(store: ControllerStore, index: number): void {
  const o = store.objects;
  const device = store.get().devices[index];
  const capture = o.capture;
  if (!device || !capture) return;
  const request = ++o.captureRequest;
  store.set({ deviceIndex: index, micMovedTo: null });
  void capture.useDevice(device.deviceId).then((result) => {
    if (request === o.captureRequest) applyResult(store, result);
  });
}

/**
 * Once after each capture start: the saved microphone when it is listed. When it is gone the
 * capture stays where it started, and saves leave the stored choice alone until the player
 * chooses another.
 */
export function applySavedMic(store: ControllerStore): void {
  const o = store.objects;
  const { settings, devices, deviceIndex } = store.get();
  if (settings === null || devices.length === 0 || o.savedMicApplied) return;
  o.savedMicApplied = true;
  const saved = savedDeviceIndex(devices, settings.deviceId);
  if (saved.fellBack) {
    o.deviceChosen = false;
    store.set({ micNotice: SAVED_MIC_GONE_NOTICE });
  } else if (settings.deviceId !== "") o.deviceChosen = true;
  if (saved.index !== 0 && saved.index !== deviceIndex) selectDevice(store, saved.index);
}

/** UP/DOWN over the microphones (menu and wizard); without any listed, a retry when it may help. */
export function stepDevice(store: ControllerStore, step: number): void {
  const s = store.get();
  if (s.devices.length === 0) {
    if (isRecoverableMicError(s.micCode)) void retryMic(store);
    return;
  }
  store.objects.deviceChosen = true;
  selectDevice(store, wrapIndex(s.deviceIndex + step, s.devices.length));
}
