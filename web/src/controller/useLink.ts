// The radio link follows the active community and its token: one run per pair, tuning a
// channel when linked, remembering it, and following changes of the channel list.
import { useEffect, useRef } from "react";
import type { Preset } from "../link/audioFrame";
import { presetFreq } from "../link/audioFrame";
import { isLegacyCommunity, rememberLastKhz } from "../link/communities";
import { chooseChannel, lastKhzToRemember, planChannelListChange } from "./channels";
import { startLinkRun, type LinkRunDeps } from "./linkRun";
import type { ControllerStore } from "./store";
import { useControllerState, useDerivedValues } from "./useControllerState";

export function useLink(store: ControllerStore, deps?: LinkRunDeps): void {
  const s = useControllerState(store);
  const d = useDerivedValues(store);
  const { gid, token, serverReady, presets } = d;
  useEffect(() => {
    if (gid === null || token === null || !serverReady) return;
    return startLinkRun(store, gid, token, deps);
    // The run depends on the community and token only; deps are fixed for the controller's life.
  }, [store, gid, token, serverReady]);

  // Auto-tune: linked, nothing tuned and no keypad entry under way.
  const untuned = s.linkState === "open" && s.tuned === null && s.entryDigits === "";
  useEffect(() => {
    if (!untuned) return;
    const st = store.get();
    const chosen = chooseChannel(presets, d.lastKhz, st.presetIndex, isLegacyCommunity(gid), s.refusedKhz);
    if (!chosen) return;
    if (chosen.index !== st.presetIndex) store.set({ presetIndex: chosen.index });
    store.objects.link?.tune(presetFreq(chosen.preset));
    // presetIndex is read, not followed: tuning sets it. A refused channel tries the next one.
  }, [store, untuned, presets, d.lastKhz, gid, s.refusedKhz]);

  const tunedKhz = s.tuned?.freq_khz ?? null;
  useEffect(() => {
    const khz = lastKhzToRemember(gid, s.tunedGid, tunedKhz, presets);
    if (khz === null || gid === null) return;
    store.set((st) => ({ communityFile: rememberLastKhz(st.communityFile, gid, khz) }));
  }, [store, gid, s.tunedGid, tunedKhz, presets]);

  // A changed channel list keeps the tuned channel when it can, waits while busy, else retunes.
  const snapshot = useRef<{ gid: string | null; presets: readonly Preset[] }>({ gid, presets });
  const busy = s.keyHeld || s.ownTransmission || s.emergencyActive;
  useEffect(() => {
    if (snapshot.current.gid !== gid) {
      snapshot.current = { gid, presets };
      return;
    }
    const plan = planChannelListChange(snapshot.current.presets, presets, tunedKhz, busy || store.objects.pttKeyed);
    if (plan.kind === "defer") return;
    snapshot.current = { gid, presets };
    if (plan.kind === "tune") {
      store.set({ presetIndex: plan.index });
      store.objects.link?.tune(presetFreq(plan.preset));
    }
  }, [store, gid, presets, tunedKhz, busy]);
}
