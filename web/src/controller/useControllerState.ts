// The controller's state and the values derived from it, as the hooks of one render read them:
// each hook reads the store itself, so the component that runs the hooks hands them the store.
import { useSyncExternalStore } from "react";
import { deriveValues, type DerivedValues } from "./derived";
import type { ControllerState, ControllerStore } from "./store";

/** The store's current state; its component renders again on every change. */
export function useControllerState(store: ControllerStore): ControllerState {
  return useSyncExternalStore(store.subscribe, store.get);
}

const derivedOf = new WeakMap<ControllerState, { offset: number | null; values: DerivedValues }>();

/** The values derived from the store's current state, worked out once per state for every hook. */
export function useDerivedValues(store: ControllerStore): DerivedValues {
  const state = useControllerState(store);
  const offset = store.objects.link?.hubClockOffsetSec ?? null;
  const known = derivedOf.get(state);
  if (known !== undefined && known.offset === offset) return known.values;
  const values = deriveValues(state, offset);
  derivedOf.set(state, { offset, values });
  return values;
}
