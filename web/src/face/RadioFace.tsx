import type { AdjustInfo, Preset, ScreenState } from "../screen/screenState";
import { EmergencyButton } from "./EmergencyButton";
import type { HitRect } from "./hitRect";
import { Keypad } from "./Keypad";
import { Knobs } from "./Knobs";
import { isEmergencyScreen, isRxScreen, isTxScreen, pttAllowed } from "../screen/screenPredicates";
import { NavPad } from "./NavPad";
import { PttButton } from "./PttButton";
import { RadioChassis } from "./RadioChassis";
import { Screen } from "./Screen";

/** What the face calls on the player's gestures; the controller decides what each does. */
export interface RadioFaceActions {
  onEntryChange: (digits: string) => void;
  onTune: (digits: string) => void;
  onEntryInvalid: () => void;
  onPttPress: () => void;
  onPttRelease: () => void;
  onEmergencyActivate: () => void;
  onEmergencyCancel: () => void;
  onVolumeChange: (volume: number) => void;
  onPresetSelect: (index: number) => void;
  onAdjustStart: () => void;
  onAdjustEnd: () => void;
  onNavUp: () => void;
  onNavDown: () => void;
  onNavLeft: () => void;
  onNavRight: () => void;
  onNavSelect: () => void;
  onMenuToggle: () => void;
  onNavBack: () => void;
  onDeafenToggle: () => void;
  /** The QUIT key's confirmed press: ends the program, false when that could not be done. */
  onQuit: () => Promise<boolean>;
  /** The radio's outline changed: the host's hit rectangle. */
  onHitRect: (rect: HitRect) => void;
}

export interface RadioFaceProps {
  screen: ScreenState;
  entry: string;
  volume: number;
  presets: readonly Preset[];
  presetIndex: number;
  ptt: boolean;
  emergencyActive: boolean;
  micLive: boolean;
  hidden?: boolean;
  locked?: boolean;
  adjust?: AdjustInfo | null;
  version?: string | null;
  devOrigin?: boolean;
  deafened?: boolean;
  actions: RadioFaceActions;
}

/** The whole radio: the chassis with the screen and every control, from the controller's values. */
export function RadioFace(props: RadioFaceProps) {
  const { screen, actions } = props;
  return (
    <RadioChassis
      hidden={props.hidden ?? false}
      locked={props.locked ?? false}
      micLive={props.micLive}
      txActive={isTxScreen(screen)}
      rxActive={isRxScreen(screen)}
      emergencyActive={props.emergencyActive || isEmergencyScreen(screen)}
      onHitRect={actions.onHitRect}
      screen={
        <Screen
          state={screen}
          adjust={props.adjust ?? null}
          version={props.version ?? null}
          devOrigin={props.devOrigin ?? false}
          deafened={props.deafened ?? false}
        />
      }
      knobs={
        <Knobs
          volume={props.volume}
          presets={props.presets}
          presetIndex={props.presetIndex}
          onVolumeChange={actions.onVolumeChange}
          onPresetSelect={actions.onPresetSelect}
          onAdjustStart={actions.onAdjustStart}
          onAdjustEnd={actions.onAdjustEnd}
        />
      }
      emergency={
        <EmergencyButton
          active={props.emergencyActive}
          onActivate={actions.onEmergencyActivate}
          onCancel={actions.onEmergencyCancel}
          disabled={screen.kind === "offline"}
        />
      }
      keypad={
        <Keypad
          value={props.entry}
          onChange={actions.onEntryChange}
          onSubmit={actions.onTune}
          onInvalid={actions.onEntryInvalid}
          onQuit={actions.onQuit}
        />
      }
      ptt={
        <PttButton
          active={props.ptt}
          onPress={actions.onPttPress}
          onRelease={actions.onPttRelease}
          disabled={!pttAllowed(screen)}
        />
      }
      nav={
        <NavPad
          onUp={actions.onNavUp}
          onDown={actions.onNavDown}
          onLeft={actions.onNavLeft}
          onRight={actions.onNavRight}
          onSelect={actions.onNavSelect}
          onAuxLeft={actions.onMenuToggle}
          onAuxRight={actions.onNavBack}
          deafened={props.deafened ?? false}
          onDeafenToggle={actions.onDeafenToggle}
        />
      }
    />
  );
}
