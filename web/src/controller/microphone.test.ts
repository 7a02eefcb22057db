// Choosing and recovering the microphone over a scripted capture: which microphone the radio
// shows and saves after a restart on the default, switches that settle out of order, and the
// set-up wizard keeping a microphone its scan found.
import { describe, expect, it } from "vitest";
import type { AudioInput, CaptureResult } from "../audio/capture";
import type { RadioSettings } from "../settings/settings";
import { micInUseLabel } from "../screen/screenState";
import {
  applySavedMic,
  followDeviceChange,
  followStreamMove,
  noteDeviceChange,
  noteMicrophoneGone,
  retryMic,
  selectDevice,
} from "./microphone";
import { ControllerStore, initialState } from "./store";
import { controllerSettingsPatch } from "./useSettings";
import { createWizardNav } from "./useWizard";
import { INITIAL_WIZARD } from "./wizard";

const mic = (deviceId: string): AudioInput => ({ deviceId, label: deviceId.toUpperCase() });
const LIVE: CaptureResult = { supported: true, detail: "capturing" };
const SUPERSEDED: CaptureResult = { supported: false, code: "E15", detail: "the capture was stopped while starting" };

/** A capture whose default start opens `defaultId`; each switch settles when the test says. */
function scriptedCapture(list: AudioInput[], defaultId: string) {
  const pending = new Map<string, (result: CaptureResult) => void>();
  const capture = {
    deviceId: null as string | null,
    list,
    switches: [] as string[],
    start: async () => {
      capture.deviceId = defaultId;
      return LIVE;
    },
    // null: the system's default, which opens `defaultId` (settled as "default").
    useDevice: (deviceId: string | null) => {
      const key = deviceId ?? "default";
      capture.switches.push(key);
      return new Promise<CaptureResult>((resolve) =>
        pending.set(key, (result) => {
          if (result.supported) capture.deviceId = deviceId ?? defaultId;
          resolve(result);
        }),
      );
    },
    listInputs: async () => capture.list,
    setTransmitting: () => {},
    settle: async (deviceId: string, result: CaptureResult) => {
      pending.get(deviceId)!(result);
      await Promise.resolve();
    },
  };
  return capture;
}

function rig(capture: ReturnType<typeof scriptedCapture>, settings: Partial<RadioSettings> = {}) {
  const store = new ControllerStore(initialState({ v: 1, active_gid: null, communities: [] }));
  store.objects.capture = capture as never;
  store.set({ settings: { deviceId: "", ...settings } as RadioSettings });
  return store;
}

const saved = (store: ControllerStore) => controllerSettingsPatch(store)?.deviceId;

describe("the microphone", () => {
  it("after a recovery onto the default shows that microphone and keeps the chosen one saved", async () => {
    const capture = scriptedCapture([mic("builtin"), mic("headset"), mic("usb")], "builtin");
    const store = rig(capture, { deviceId: "usb" });
    store.set({ devices: capture.list, deviceIndex: 2, micLive: false, micCode: "E13" });
    store.objects.deviceChosen = true;
    // The USB microphone was pulled; the system default is now the built-in one.
    capture.list = [mic("builtin"), mic("headset"), mic("webcam")];
    expect(await retryMic(store)).toBe(true);
    expect(store.get()).toMatchObject({ micLive: true, deviceIndex: 0 });
    applySavedMic(store);
    expect(store.get().micNotice).toEqual({ sub: "SAVED MIC GONE", foot: "USING DEFAULT" });
    expect(capture.switches).toEqual([]);
    expect(saved(store)).toBeUndefined();
  });

  it("takes the saved microphone again when it is back, without restarting on the one already open", async () => {
    const capture = scriptedCapture([mic("builtin"), mic("usb")], "usb");
    const store = rig(capture, { deviceId: "usb" });
    await retryMic(store);
    applySavedMic(store);
    expect(store.get().deviceIndex).toBe(1);
    expect(capture.switches).toEqual([]);
    expect(saved(store)).toBe("usb");
  });

  it("keeps the newer switch's result when an older one settles after it", async () => {
    const capture = scriptedCapture([mic("a"), mic("b")], "a");
    const store = rig(capture);
    store.set({ devices: capture.list, micLive: true, micCode: "E19" });
    selectDevice(store, 1);
    selectDevice(store, 0);
    await capture.settle("a", LIVE);
    await capture.settle("b", SUPERSEDED);
    expect(store.get()).toMatchObject({ micLive: true, deviceIndex: 0 });
    expect(store.get().micCode).not.toBe("E15");
  });

  it("follows the system's microphones: a lost one is replaced by the default and named", async () => {
    const capture = scriptedCapture([mic("builtin"), mic("headset_mic")], "builtin");
    const store = rig(capture, { deviceId: "headset_mic" });
    capture.deviceId = "headset_mic";
    store.set({ devices: capture.list, deviceIndex: 1, micLive: true });
    store.objects.deviceChosen = true;
    // A microphone plugged in: listed, and the capture stays where it is.
    capture.list = [mic("builtin"), mic("usb"), mic("headset_mic")];
    await followDeviceChange(store);
    expect(store.get()).toMatchObject({ devices: capture.list, deviceIndex: 2, micNotice: null });
    expect(capture.switches).toEqual([]);

    // The headset unplugged under the running capture: the default instead, said and named.
    capture.list = [mic("builtin"), mic("usb")];
    const following = followDeviceChange(store);
    await new Promise((r) => setTimeout(r, 0));
    expect(capture.switches).toEqual(["default"]);
    await capture.settle("default", LIVE);
    await following;
    expect(store.get()).toMatchObject({ deviceIndex: 0, micLive: true, micNotice: { sub: "MIC LOST", foot: "USING BUILTIN" } });
    expect(saved(store)).toBeUndefined();
    expect(store.get().settings?.deviceId).toBe("headset_mic");

    // With the microphone already down, the recovery has it; the list is only shown anew.
    store.set({ micLive: false, micCode: "E13", micNotice: null });
    capture.deviceId = "gone";
    await followDeviceChange(store);
    expect(capture.switches).toEqual(["default"]);
    expect(store.get().micNotice).toBeNull();
  });

  // Unloaded (the sound server moves the stream off it), then loaded again before the burst
  // settles: seen in a list read while it was gone, or, when every list was read after it came
  // back (a busy page), told by the shell.
  it.each([
    ["a list read while it was gone", false],
    ["the shell alone, every list read after it came back", true],
  ])("a microphone that went away and came back within one burst of changes is opened again, named as before: told by %s", async (_case, toldByShell) => {
    const capture = scriptedCapture([mic("builtin"), mic("headset_mic")], "builtin");
    const store = rig(capture, { deviceId: "headset_mic" });
    capture.deviceId = "headset_mic";
    store.set({ devices: capture.list, deviceIndex: 1, micLive: true });
    store.objects.deviceChosen = true;
    if (toldByShell) {
      noteMicrophoneGone(store);
    } else {
      capture.list = [mic("builtin")];
      await noteDeviceChange(store);
    }
    capture.list = [mic("builtin"), mic("headset_mic")];
    await noteDeviceChange(store);
    const following = followDeviceChange(store);
    await new Promise((r) => setTimeout(r, 0));
    expect(capture.switches).toEqual(["headset_mic"]);
    await capture.settle("headset_mic", LIVE);
    await following;
    expect(store.get()).toMatchObject({ deviceIndex: 1, micLive: true, micNotice: null });
    expect(store.objects.deviceChosen).toBe(true);
    // The next change that leaves it listed throughout opens nothing.
    await noteDeviceChange(store);
    await followDeviceChange(store);
    expect(capture.switches).toEqual(["headset_mic"]);
  });

  // The sound server moved the capture's stream; the selection is the microphone of that name when listed.
  it.each([
    ["a listed microphone", "USB", "USB"],
    ["one not listed", "Monitor of Speakers", "HEADSET_MIC"],
  ])("names the microphone the sound server moved the stream to, %s, and keeps the chosen one saved", async (_case, description, selected) => {
    const capture = scriptedCapture([mic("builtin"), mic("headset_mic"), mic("usb")], "builtin");
    const store = rig(capture, { deviceId: "headset_mic" });
    capture.deviceId = "headset_mic";
    store.set({ devices: capture.list, deviceIndex: 1, micLive: true });
    store.objects.deviceChosen = true;
    followStreamMove(store, description);
    const shown = () => ({ label: micInUseLabel(store.get()), selected: store.get().devices[store.get().deviceIndex]?.label });
    expect(shown()).toEqual({ label: description, selected });
    expect(saved(store)).toBeUndefined();
    // A microphone plugged in elsewhere leaves the name on the one in use, and opens nothing.
    capture.list = [mic("webcam"), ...capture.list];
    await followDeviceChange(store);
    expect(shown()).toEqual({ label: description, selected });
    expect(capture.switches).toEqual([]);
    // The player's choice is named again.
    selectDevice(store, 0);
    expect(shown()).toEqual({ label: "WEBCAM", selected: "WEBCAM" });
  });

  // Outside the desktop shell no talk key can be caught: the wizard goes on to its end.
  it.each([
    ["in the desktop shell", true, "ptt"],
    ["outside it", false, "done"],
  ] as const)("the wizard's SELECT keeps a found microphone that the list did not have yet, %s", async (_where, desktopKeys, next) => {
    const capture = scriptedCapture([mic("builtin")], "builtin");
    const store = rig(capture);
    store.set({
      desktopKeys,
      devices: [mic("builtin")],
      micLive: true,
      wizard: INITIAL_WIZARD,
      scanView: { phase: "found", deviceId: "usb", label: "USB" },
    });
    capture.list = [mic("builtin"), mic("usb")];
    createWizardNav(store).select();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get().devices).toEqual(capture.list);
    expect(store.get().deviceIndex).toBe(1);
    expect(capture.switches).toEqual(["usb"]);
    expect(store.get().wizard?.step).toBe(next);
    expect(store.objects.deviceChosen).toBe(true);
  });
});
