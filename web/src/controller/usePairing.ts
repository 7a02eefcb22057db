// Pairing and the community file: the first gesture, the pairing client's run with its code
// and approval page, a claim held back while busy, saving the file, and the tray's re-pair.
import { useEffect, useRef, useState } from "react";
import { unlockSounds } from "../audio/soundCues";
import { applyClaim, clearCommunityToken, saveCommunities, stageClaim } from "../link/communities";
import { isUnreachable, PairingClient, withPickParam, type PairingOptions } from "../link/pairing";
import { onPairingReset, openExternal } from "../host/hostBridge";
import type { ControllerStore } from "./store";
import { useHostSubscription } from "./useHostSubscription";
import { useControllerState, useDerivedValues } from "./useControllerState";

export interface PairingDeps {
  /** Options for the pairing client (tests shorten its poll). */
  client?: Partial<PairingOptions>;
}

export function usePairing(store: ControllerStore, deps: PairingDeps = {}): void {
  const s = useControllerState(store);
  const d = useDerivedValues(store);
  // The first gesture asks for a code afresh only when none is on screen (the server could not
  // be reached): a code on screen stays, since its link may be the very thing tapped.
  const [retry, setRetry] = useState(0);
  useEffect(() => {
    const onGesture = () => {
      unlockSounds();
      store.objects.player?.resume();
      if (store.get().pairingCode === null) setRetry((n) => n + 1);
      store.set({ pairingRequested: true });
    };
    const options = { capture: true, once: true } as const;
    window.addEventListener("pointerdown", onGesture, options);
    window.addEventListener("keydown", onGesture, options);
    return () => {
      window.removeEventListener("pointerdown", onGesture, options);
      window.removeEventListener("keydown", onGesture, options);
    };
  }, [store]);

  const lastOpened = useRef<string | null>(null);
  const hasToken = d.token !== null;
  useEffect(() => {
    if ((hasToken && !s.addingCommunity) || !d.serverReady) {
      store.set({ pairingCode: null });
      return;
    }
    const pick = s.addingCommunity && store.get().communityFile.communities.length > 0;
    const client = new PairingClient({
      ...deps.client,
      storage: null,
      onError: (error) => store.set({ pairingUnreachable: isUnreachable(error) }),
      onCode: (code, approvalUrl) => {
        store.set({ pairingCode: code, pairingUnreachable: false });
        const address = withPickParam(approvalUrl, pick);
        if (address === lastOpened.current) return;
        lastOpened.current = address;
        void openExternal(address).then((opened) => store.set({ approvalUrlShown: opened ? null : address }));
      },
    });
    client.startClaim().then(
      (claim) => {
        store.set({ pairingCode: null, approvalUrlShown: null, addingCommunity: false });
        const staged = stageClaim(store.get().communityFile, claim, store.objects.emergency);
        store.set(staged.pending ? { communityFile: staged.state, pendingClaim: staged.pending } : { communityFile: staged.state });
      },
      () => {},
    );
    return () => client.cancel();
  }, [store, hasToken, s.addingCommunity, retry, d.serverReady]);

  const idle = !s.emergencyActive && !s.keyHeld && !s.ownTransmission;
  useEffect(() => {
    if (s.pendingClaim === null || !idle) return;
    const claim = s.pendingClaim;
    store.set((st) => ({ communityFile: applyClaim(st.communityFile, claim), pendingClaim: null }));
  }, [store, s.pendingClaim, idle]);

  // A pairing the page's storage would not keep is lost at the next load: the player is told.
  useEffect(() => {
    const saved = saveCommunities(s.communityFile);
    const holdsPairing = s.communityFile.communities.some((c) => c.token !== null);
    store.set({ pairingNotKept: !saved && holdsPairing });
  }, [store, s.communityFile]);

  useHostSubscription(
    () =>
      onPairingReset(() => {
        const file = store.get().communityFile;
        store.set({ tuned: null });
        if (file.active_gid !== null) store.set({ communityFile: clearCommunityToken(file, file.active_gid) });
      }),
    [store],
  );
}
