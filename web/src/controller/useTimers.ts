// The controller's clocks: transient texts that clear themselves, the mute countdown and the
// transmit clock.
import { useEffect } from "react";
import { muteExpired } from "./receive";
import type { ControllerState, ControllerStore, TransientKey } from "./store";
import { useControllerState } from "./useControllerState";

export const REFUSAL_MS = 1500;
export const MIC_NOTICE_MS = 4000;

const NOTHING_MORE: Partial<ControllerState> = Object.freeze({});
/** A refused keypad entry goes with its refusal: the screen shows the channel again. */
const REFUSED_ENTRY_GONE: Partial<ControllerState> = Object.freeze({ entryDigits: "" });

/**
 * Clears `key` `ms` after it was last set, with `also` laid over the state at the same moment;
 * setting it again restarts the wait.
 */
export function useClearAfter(
  store: ControllerStore,
  s: ControllerState,
  key: TransientKey,
  ms: number,
  also: Partial<ControllerState> = NOTHING_MORE,
): void {
  const value = s[key];
  const mark = s.shown[key];
  useEffect(() => {
    if (value === null) return;
    const timer = setTimeout(() => store.set({ ...also, [key]: null }), ms);
    return () => clearTimeout(timer);
  }, [store, key, value, mark, ms, also]);
}

export function useTimers(store: ControllerStore): void {
  const s = useControllerState(store);
  useClearAfter(store, s, "micNotice", MIC_NOTICE_MS);
  useClearAfter(store, s, "deafenFlash", REFUSAL_MS);

  // A timed mute counts down by the hub's clock and ends here when it has run out.
  const until = s.mutedUntil;
  useEffect(() => {
    if (typeof until !== "number") return;
    const tick = () => {
      const now = Date.now();
      const offset = store.objects.link?.hubClockOffsetSec ?? null;
      if (offset !== null && muteExpired(until, now, offset)) {
        store.set({ mutedUntil: undefined });
        clearInterval(timer);
        return;
      }
      store.set({ clockMs: now });
    };
    const timer = setInterval(tick, 1000);
    tick();
    return () => clearInterval(timer);
  }, [store, until]);

  useEffect(() => {
    if (!s.ownTransmission) return;
    const from = Date.now();
    const timer = setInterval(() => store.set({ txElapsedSeconds: (Date.now() - from) / 1000 }), 200);
    return () => clearInterval(timer);
  }, [store, s.ownTransmission]);

  useClearAfter(store, s, "deniedReason", REFUSAL_MS);
  useClearAfter(store, s, "blockedReason", REFUSAL_MS);
  useClearAfter(store, s, "refusedTune", REFUSAL_MS);
  useClearAfter(store, s, "entryError", REFUSAL_MS, REFUSED_ENTRY_GONE);
}
