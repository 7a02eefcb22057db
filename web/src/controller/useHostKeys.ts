// The host's key events: the global talk key, the overlay toggle with its effect on the talk
// key, the talk-key catalogue and binding, and a captured key.
import { useEffect } from "react";
import {
  getPttBinding,
  getPttCatalog,
  onOverlayToggle,
  onPttCapture,
  onPttPressRelease,
  setPttEnabled,
} from "../host/hostBridge";
import { sameBinding } from "../host/talkKey";
import type { ControllerActions } from "./actions";
import { deriveValues } from "./derived";
import type { ControllerStore } from "./store";
import { useHostSubscription } from "./useHostSubscription";
import { setupReducer } from "./wizard";

export function useHostKeys(store: ControllerStore, actions: ControllerActions, hidden: boolean): void {
  useHostSubscription(() => onPttPressRelease(actions.onPttPress, actions.onPttRelease), [actions]);
  useHostSubscription(() => onOverlayToggle(actions.toggleHidden), [actions]);

  useEffect(() => {
    void setPttEnabled(!hidden);
    if (hidden) actions.onPttRelease();
  }, [actions, hidden]);

  useEffect(() => {
    let mounted = true;
    void (async () => {
      const catalogue = await getPttCatalog();
      if (!mounted) return;
      store.set({ catalogue });
      const binding = await getPttBinding();
      if (!mounted || binding === null) return;
      const index = catalogue.findIndex((entry) => sameBinding(entry.binding, binding));
      store.set(index >= 0 ? { binding, catalogueIndex: index } : { binding });
    })();
    return () => {
      mounted = false;
    };
  }, [store]);

  useHostSubscription(
    () =>
      onPttCapture((binding) => {
        const s = store.get();
        const wizardCapturing = deriveValues(s, null).setupActive && s.wizard !== null && s.wizard.capturing;
        actions.captured(binding, wizardCapturing, () =>
          store.set((s) => (s.wizard ? { wizard: setupReducer(s.wizard, "captured") } : {})),
        );
      }),
    [store, actions],
  );
}
