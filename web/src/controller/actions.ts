// The controller's reactions to the player: the callbacks handed to the face and the host's
// key events. Made once per controller; every one reads the store's current state.
import { playRefusalBonk } from "../audio/soundCues";
import { formatKhz, presetFreq } from "../link/audioFrame";
import { removeCommunity, switchCommunity } from "../link/communities";
import { setPttBinding, setPttCaptureMode } from "../host/hostBridge";
import type { Binding } from "../host/talkKey";
import { activeRowIndex, communityRowAction } from "../screen/communityRows";
import { DEAFENED_NOTICE, HEARING_ALL_NOTICE } from "../screen/notices";
import { NOT_A_CHANNEL } from "../screen/lcdText";
import type { AdjustOverlay } from "../screen/adjustOverlay";
import type { AdjustInfo } from "../screen/screenState";
import { deriveValues } from "./derived";
import { menuSelect, menuValueChange, stepMenuRow } from "./menu";
import { stepDevice } from "./microphone";
import type { ControllerStore } from "./store";
import { pressDecision } from "./talk";
import { INITIAL_WIZARD } from "./wizard";

export const MENU_KEY_CAPTURE_MS = 10000;

/** What the wizard hook lends the navigation keys while the set-up wizard is active. */
export interface WizardNav {
  select(): void;
  back(): void;
  deviceStep(step: number): void;
}

export interface ActionDeps {
  adjustOverlay: AdjustOverlay;
  wizard: WizardNav;
  refusal?: () => void;
}

export type ControllerActions = ReturnType<typeof createActions>;

export function createActions(store: ControllerStore, deps: ActionDeps) {
  const o = store.objects;
  const refusal = deps.refusal ?? playRefusalBonk;
  const current = () => deriveValues(store.get(), o.link?.hubClockOffsetSec ?? null);
  let keyCaptureTimer: ReturnType<typeof setTimeout> | null = null;

  // What was said up to the release is still on its way through the capture: its frames are
  // sent first, then "tx_stop" (before a new press's "tx_start" at the latest).
  const release = () => {
    const releasedAt = performance.now();
    const keyed = o.pttKeyed;
    o.pttKeyed = false;
    store.set({ keyHeld: false, talkKeyDown: false });
    const capture = o.capture;
    const link = o.link;
    if (!capture) {
      if (keyed) link?.txStop();
      return;
    }
    capture.setTransmitting(false, releasedAt);
    if (keyed) capture.afterClose(() => link?.txStop());
  };

  const press = () => {
    const s = store.get();
    const decision = pressDecision(s.hidden, current().blockReason);
    if (decision.kind === "ignore") return;
    if (decision.kind === "refuse") {
      refusal();
      store.set({ blockedReason: decision.reason, talkKeyDown: true });
      return;
    }
    // The capture wakes while the floor is asked for, so it runs when the grant opens the gate.
    o.pressedAt = performance.now();
    o.silenceRestarts = 0;
    o.capture?.wakeForTalk();
    store.set({ blockedReason: null, keyHeld: true, talkKeyDown: true });
    o.pttKeyed = true;
    o.link?.txStart();
  };

  const showAdjust = (adjust: AdjustInfo) => {
    store.set({ adjust });
    deps.adjustOverlay.changed();
  };

  const tunePreset = (index: number, overlay: boolean) => {
    const presets = current().presets;
    store.set({ presetIndex: index });
    const preset = presets[index];
    if (!preset) return;
    o.link?.tune(presetFreq(preset));
    if (overlay) {
      showAdjust({ kind: "ch", label: preset.label, freq: formatKhz(preset.freqKhz), index: index + 1, count: presets.length });
    }
  };

  const endKeyCapture = () => {
    if (keyCaptureTimer !== null) clearTimeout(keyCaptureTimer);
    keyCaptureTimer = null;
    store.set({ menuKeyCapture: false });
    void setPttCaptureMode(false);
  };

  const startSetup = () =>
    store.set({ menuOpen: false, entryDigits: "", scanView: null, wizard: INITIAL_WIZARD });

  const endAdd = () => store.set({ addingCommunity: false });

  const changeBinding = async (binding: Binding) => {
    await setPttCaptureMode(true);
    await setPttBinding(binding);
    await setPttCaptureMode(false);
  };

  const navStep = (step: number) => {
    const s = store.get();
    if (current().setupActive) {
      if (s.wizard?.step === "mic") deps.wizard.deviceStep(step);
      return;
    }
    if (s.menuOpen) store.set({ menuRow: stepMenuRow(s.menuRow, step), communityRowArmed: false });
  };

  const valueStep = (step: number) => {
    const s = store.get();
    if (!s.menuOpen) return;
    const d = current();
    const change = menuValueChange(s.menuRow, step, {
      talkKeys: s.desktopKeys,
      volume: s.volume,
      presets: d.presets,
      presetIndex: s.presetIndex,
      fxMode: s.fxMode,
      catalogue: s.catalogue,
      catalogueIndex: s.catalogueIndex,
      communityRowCount: d.communityRows.length,
      communityRowIndex: s.communityRowIndex,
    });
    switch (change.kind) {
      case "volume":
        store.set({ volume: change.volume });
        break;
      case "device":
        stepDevice(store, change.step);
        break;
      case "ptt":
        store.set({ catalogueIndex: change.catalogueIndex, binding: change.entry.binding });
        void changeBinding(change.entry.binding);
        break;
      case "preset":
        tunePreset(change.presetIndex, false);
        break;
      case "fx":
        store.set({ fxMode: change.fxMode });
        o.player?.setFxMode(change.fxMode);
        break;
      case "community":
        store.set({ communityRowArmed: false, communityRowIndex: change.communityRowIndex });
        break;
    }
  };

  const selectCommunityRow = () => {
    const s = store.get();
    const d = current();
    const row = d.communityRows[s.communityRowIndex] ?? null;
    const action = communityRowAction(row, s.communityRowArmed, s.emergencyActive);
    if (action === "ignore") return;
    if (action === "arm") {
      store.set({ communityRowArmed: true });
      return;
    }
    store.set({ communityRowArmed: false });
    if (action !== "close") release();
    if (action === "switch" && row?.kind === "community") {
      store.set((st) => ({ communityFile: switchCommunity(st.communityFile, row.gid) }));
    } else if (action === "add") {
      store.set({ addingCommunity: true, pairingRequested: true });
    } else if (action === "remove") {
      store.set((st) => ({ communityFile: removeCommunity(st.communityFile, d.gid ?? "") }));
    }
    store.set({ menuOpen: false });
  };

  return {
    onPttPress: press,
    onPttRelease: release,
    /** "overlay://toggle" */
    toggleHidden: () => store.set((s) => ({ hidden: !s.hidden })),
    onEmergencyActivate: () => {
      o.link?.setEmergency(true);
    },
    onEmergencyCancel: () => {
      const link = o.link;
      if (!link) return;
      if (!link.setEmergency(false)) {
        o.emergency = false;
        store.set({ emergencyActive: false, cadNotified: false });
      }
    },
    onDeafenToggle: () => {
      const old = store.get().deafened;
      const next = !old;
      const link = o.link;
      if (!link || !link.setDeafen(next)) {
        if (link) link.setDeafen(old);
        store.set({ blockedReason: "no_link" });
        return;
      }
      store.set({ deafened: next, deafenFlash: next ? DEAFENED_NOTICE : HEARING_ALL_NOTICE });
    },
    /** A new or changed entry, CLR included, leaves any refusal of the one before behind. */
    onEntryChange: (digits: string) => {
      if (current().setupActive) return;
      store.set({ entryDigits: digits, entryError: null, refusedTune: null });
    },
    onTune: (freq: string) => {
      o.keypadTune = freq;
      o.link?.tune(freq);
      store.set({ entryDigits: "", entryError: null });
    },
    onEntryInvalid: () => store.set({ entryError: NOT_A_CHANNEL }),
    onVolumeChange: (volume: number) => {
      store.set({ volume });
      showAdjust({ kind: "vol", pct: Math.floor(volume * 100 + 0.5) });
    },
    onPresetSelect: (index: number) => tunePreset(index, true),
    onAdjustStart: () => deps.adjustOverlay.start(),
    onAdjustEnd: () => deps.adjustOverlay.end(),
    onMenuToggle: () => {
      const s = store.get();
      if (current().setupActive) return;
      if (s.addingCommunity) endAdd();
      else if (s.menuOpen) store.set({ menuOpen: false });
      // The menu opens with the community cursor on the active community, disarmed.
      else store.set({ menuOpen: true, communityRowIndex: activeRowIndex(current().communityRows), communityRowArmed: false });
    },
    onNavBack: () => {
      const s = store.get();
      if (current().setupActive) deps.wizard.back();
      else if (s.addingCommunity) endAdd();
      else store.set({ menuOpen: false });
    },
    onNavUp: () => navStep(-1),
    onNavDown: () => navStep(1),
    onNavLeft: () => valueStep(-1),
    onNavRight: () => valueStep(1),
    onNavSelect: () => {
      const s = store.get();
      if (current().setupActive) {
        deps.wizard.select();
        return;
      }
      if (!s.menuOpen) return;
      switch (menuSelect(s.menuRow, s.desktopKeys)) {
        case "community":
          selectCommunityRow();
          break;
        case "setup":
          if (s.linkState === "open" && !s.emergencyActive) startSetup();
          break;
        case "ptt-capture":
          if (s.menuKeyCapture) {
            endKeyCapture();
          } else {
            store.set({ menuKeyCapture: true });
            void setPttCaptureMode(true);
            keyCaptureTimer = setTimeout(endKeyCapture, MENU_KEY_CAPTURE_MS);
          }
          break;
        case "close":
          store.set({ menuOpen: false });
          break;
      }
    },
    /** Ends a running menu key capture (the menu closed or left the PTT row). */
    endKeyCapture: () => {
      if (store.get().menuKeyCapture) endKeyCapture();
    },
    /** "ptt://capture": the wizard or a menu key capture takes the captured key. */
    captured: (binding: Binding, wizardCapturing: boolean, wizardCaptured: () => void) => {
      if (wizardCapturing) {
        store.set({ binding });
        void setPttBinding(binding);
        wizardCaptured();
      } else if (store.get().menuKeyCapture) {
        endKeyCapture();
        store.set({ binding });
        void setPttBinding(binding);
      }
    },
    dispose: () => {
      if (keyCaptureTimer !== null) clearTimeout(keyCaptureTimer);
      keyCaptureTimer = null;
    },
  };
}
