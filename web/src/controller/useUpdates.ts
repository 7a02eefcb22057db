// Updates and diagnostics: the periodic update check and its notice, the automatic install
// after a quiet stretch, the application version, and the tray's diagnostics request.
import { useEffect, useMemo } from "react";
import { onDiagnosticsRequest, reportDiagnostics } from "../host/hostBridge";
import { diagnosticsText } from "../host/diagnostics";
import { AutoInstall, UPDATE_CHECK_INTERVAL_MS, UPDATE_NOTICE_MS, UpdateAnnouncer } from "../host/updateSchedule";
import { checkForUpdate, getAppVersion, installUpdate, relaunchApp } from "../host/updates";
import { getCadOriginOverride, resolveCadOrigin } from "../link/origin";
import { screenErrorCode } from "../screen/lcdLayout";
import { micInUseLabel, type ScreenState } from "../screen/screenState";
import type { DerivedValues } from "./derived";
import type { ControllerStore } from "./store";
import { useClearAfter } from "./useTimers";
import { useHostSubscription } from "./useHostSubscription";
import { useControllerState } from "./useControllerState";

export function useUpdates(store: ControllerStore): void {
  const s = useControllerState(store);
  useEffect(() => {
    let mounted = true;
    const announcer = new UpdateAnnouncer();
    const check = () =>
      void checkForUpdate().then((found) => {
        if (!mounted || found === null) return;
        store.set({ availableUpdate: found });
        const announce = announcer.announce(found);
        if (announce) store.set({ updateNotice: announce });
      });
    check();
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [store]);

  const autoInstall = useMemo(
    () => new AutoInstall((mayRestart) => installUpdate(undefined, mayRestart), relaunchApp),
    [],
  );
  useEffect(() => () => autoInstall.cancel(), [autoInstall]);
  const whispering = s.whispers.size > 0;
  useEffect(() => {
    autoInstall.update(s.availableUpdate, {
      transmitting: s.ownTransmission,
      receiving: s.rxFloor !== null,
      whispering,
      requesting: s.keyHeld,
      emergencyActive: s.emergencyActive,
    });
  }, [autoInstall, s.availableUpdate, s.ownTransmission, s.rxFloor, whispering, s.keyHeld, s.emergencyActive]);

  useEffect(() => {
    let mounted = true;
    void getAppVersion().then((version) => {
      if (mounted) store.set({ appVersion: version });
    });
    return () => {
      mounted = false;
    };
  }, [store]);

  useClearAfter(store, s, "updateNotice", UPDATE_NOTICE_MS);
}

/** The tray's copy-diagnostics request, answered from the current state and screen. */
export function useDiagnostics(store: ControllerStore, current: () => { derived: DerivedValues; screen: ScreenState }): void {
  useHostSubscription(
    () =>
      onDiagnosticsRequest(() => {
        const s = store.get();
        const { derived: d, screen } = current();
        void reportDiagnostics(
          diagnosticsText({
            version: s.appVersion,
            platform: navigator.platform,
            cadOrigin: resolveCadOrigin(),
            devOrigin: getCadOriginOverride() !== null,
            paired: d.token !== null,
            screenKind: screen.kind,
            errorCode: screenErrorCode(screen),
            micLabel: micInUseLabel(s) ?? "DEFAULT",
            pttLabel: d.pttLabel,
            toggleShortcut: s.settings?.toggleShortcut ?? "",
            positionLocked: s.settings?.positionLocked ?? false,
            autostart: s.settings?.autostart ?? false,
            token: d.token,
          }),
        );
      }),
    [store, current],
  );
}
