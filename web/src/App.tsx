// The radio's controller: owns the store and the long-lived objects through the controller's
// hooks, and hands the face the screen record, the values it draws and the actions it calls.
// The one module that joins controller/ and face/, which never import each other.
import { useCallback, useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { createAdjustOverlay } from "./screen/adjustOverlay";
import type { HitRect } from "./face/hitRect";
import { RadioFace, type RadioFaceActions } from "./face/RadioFace";
import { quitApp, setHitRect } from "./host/hostBridge";
import { getCadOriginOverride } from "./link/origin";
import { createActions } from "./controller/actions";
import { derive } from "./controller/derived";
import { keypadEntry, screenOf } from "./controller/screenFromState";
import { ControllerStore, initialState } from "./controller/store";
import { useEngines, useMenuMicMeter, useSavedMic, useVolume } from "./controller/useAudio";
import { useHostKeys } from "./controller/useHostKeys";
import { useLink } from "./controller/useLink";
import { useMenu } from "./controller/useMenu";
import { usePairing } from "./controller/usePairing";
import { useSettings, useSettingsNotice } from "./controller/useSettings";
import { useTimers } from "./controller/useTimers";
import { useDiagnostics, useUpdates } from "./controller/useUpdates";
import { createWizardNav, useWizard } from "./controller/useWizard";

const onHitRect = (r: HitRect) => void setHitRect(r.x, r.y, r.width, r.height, r.parts);

export function App() {
  const store = useMemo(() => new ControllerStore(initialState()), []);
  const s = useSyncExternalStore(store.subscribe, store.get);
  const d = derive(s, store.objects.link?.hubClockOffsetSec ?? null);

  const adjustOverlay = useMemo(() => createAdjustOverlay(() => store.set({ adjust: null })), [store]);
  const wizardNav = useMemo(() => createWizardNav(store), [store]);
  const actions = useMemo(() => createActions(store, { adjustOverlay, wizard: wizardNav }), [store, adjustOverlay, wizardNav]);
  const faceActions: RadioFaceActions = useMemo(() => ({ ...actions, onQuit: quitApp, onHitRect }), [actions]);

  useEngines(store);
  useSettings(store, s);
  useSavedMic(store, s);
  useTimers(store, s);
  usePairing(store, s, d);
  useWizard(store, s, d, wizardNav);
  useMenuMicMeter(store, s);
  useLink(store, s, d);
  useVolume(store, s.volume);
  useHostKeys(store, actions, s.hidden);
  useUpdates(store, s);
  useMenu(actions, s);

  const screen = screenOf(s, d);
  useSettingsNotice(store, screen);
  const latest = useRef({ d, screen });
  latest.current = { d, screen };
  useDiagnostics(
    store,
    useCallback(() => latest.current, []),
  );

  useEffect(
    () => () => {
      adjustOverlay.dispose();
      actions.dispose();
    },
    [adjustOverlay, actions],
  );

  return (
    <RadioFace
      screen={screen}
      entry={keypadEntry(s)}
      volume={s.volume}
      presets={d.presets}
      presetIndex={s.presetIndex}
      ptt={s.keyHeld}
      emergencyActive={s.emergencyActive}
      micLive={s.micLive}
      hidden={s.hidden}
      deafened={s.deafened}
      locked={s.settings?.positionLocked ?? false}
      adjust={s.adjust}
      version={s.appVersion}
      devOrigin={getCadOriginOverride() !== null}
      actions={faceActions}
    />
  );
}
