// A host event subscription tied to an effect: the unsubscribe arrives later, and runs as soon
// as it arrives when the effect has already been cleaned up.
import { useEffect, type DependencyList } from "react";

export function useHostSubscription(subscribe: () => Promise<() => void>, deps: DependencyList): void {
  useEffect(() => {
    let cleaned = false;
    let unsubscribe: (() => void) | null = null;
    void subscribe().then((off) => {
      if (cleaned) off();
      else unsubscribe = off;
    });
    return () => {
      cleaned = true;
      unsubscribe?.();
    };
    // The caller names what the subscription depends on.
  }, deps);
}
