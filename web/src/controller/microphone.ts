// Microphone operations shared by the start-up, the recovery watcher, the menu and the set-up
// wizard: one capture start at a time, a retry with its notice, and choosing a microphone.
import { isRecoverableMicError, startCapture, type CaptureResult } from "../audio/capture";
import { resetWebviewPermissions } from "../host/hostBridge";
import { MIC_READY_NOTICE, wrapIndex } from "../face/lcdText";
import type { ControllerStore } from "./store";

function applyResult(store: ControllerStore, result: CaptureResult): void {
  store.set({ micLive: result.supported, micCode: result.code ?? "E19" });
}

/** Starts the capture; a start already in flight is shared. Resolves to whether it runs. */
export function startMic(store: ControllerStore): Promise<boolean> {
  const o = store.objects;
  const capture = o.capture;
  if (!capture) return Promise.resolve(false);
  if (o.micStart) return o.micStart;
  const start = (async () => {
    try {
      const result = await startCapture(capture, resetWebviewPermissions);
      applyResult(store, result);
      if (!result.supported) return false;
      const devices = await capture.listInputs();
      o.savedMicApplied = false;
      store.set({ devices });
      return true;
    } finally {
      o.micStart = null;
    }
  })();
  o.micStart = start;
  return start;
}

/** Starts the capture again; a success says so on the screen. */
export async function retryMic(store: ControllerStore): Promise<boolean> {
  if (!store.objects.capture) return false;
  const ok = await startMic(store);
  if (ok) store.set({ micNotice: MIC_READY_NOTICE });
  return ok;
}

/** Switches the capture to the listed microphone at `index`. */
export function selectDevice(store: ControllerStore, index: number): void {
  const device = store.get().devices[index];
  const capture = store.objects.capture;
  if (!device || !capture) return;
  store.set({ deviceIndex: index });
  void capture.useDevice(device.deviceId).then((result) => applyResult(store, result));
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
