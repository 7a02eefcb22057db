// The radio's controller: owns the store and the long-lived objects through the controller's
// hooks, and hands the face the screen record, the values it draws and the actions it calls.
// The one module that joins controller/ and face/, which never import each other.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { createAdjustOverlay } from "./screen/adjustOverlay";
import type { HitRect } from "./face/hitRect";
import { RadioFace, type RadioFaceActions } from "./face/RadioFace";
import { quitApp, setHitRect } from "./host/hostBridge";
import { getCadOriginOverride } from "./link/origin";
import { createActions } from "./controller/actions";
import { useControllerState, useDerivedValues } from "./controller/useControllerState";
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
  const state = useControllerState(store);
  const derived = useDerivedValues(store);

  const adjustOverlay = useMemo(() => createAdjustOverlay(() => store.set({ adjust: null })), [store]);
  const wizardNav = useMemo(() => createWizardNav(store), [store]);
  const actions = useMemo(() => createActions(store, { adjustOverlay, wizard: wizardNav }), [store, adjustOverlay, wizardNav]);
  const faceActions: RadioFaceActions = useMemo(() => ({ ...actions, onQuit: quitApp, onHitRect }), [actions]);

  useEngines(store);
  useSettings(store);
  useSavedMic(store);
  useTimers(store);
  usePairing(store);
  useWizard(store, wizardNav);
  useMenuMicMeter(store);
  useLink(store);
  useVolume(store, state.volume);
  useHostKeys(store, actions, state.hidden);
  useUpdates(store);
  useMenu(store, actions);

  const screen = screenOf(state, derived);
  useSettingsNotice(store, screen);
  const latest = useRef({ derived, screen });
  latest.current = { derived, screen };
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
      entry={keypadEntry(state)}
      volume={state.volume}
      presets={derived.presets}
      presetIndex={state.presetIndex}
      ptt={state.keyHeld}
      emergencyActive={state.emergencyActive}
      micLive={state.micLive}
      hidden={state.hidden}
      deafened={state.deafened}
      locked={state.settings?.positionLocked ?? false}
      adjust={state.adjust}
      version={state.appVersion}
      devOrigin={getCadOriginOverride() !== null}
      actions={faceActions}
    />
  );
}
