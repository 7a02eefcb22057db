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

/** The whole radio: the chassis with the screen and every control, from the controller's values. */
export function RadioFace(props: RadioFaceProps) {
  const { screen } = props;
  return (
    <RadioChassis
      hidden={props.hidden ?? false}
      locked={props.locked ?? false}
      micLive={props.micLive}
      txActive={isTxScreen(screen)}
      rxActive={isRxScreen(screen)}
      emergencyActive={props.emergencyActive || isEmergencyScreen(screen)}
      onHitRect={props.onHitRect}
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
          onVolumeChange={props.onVolumeChange}
          onPresetSelect={props.onPresetSelect}
          onAdjustStart={props.onAdjustStart}
          onAdjustEnd={props.onAdjustEnd}
        />
      }
      emergency={
        <EmergencyButton
          active={props.emergencyActive}
          onActivate={props.onEmergencyActivate}
          onCancel={props.onEmergencyCancel}
          disabled={screen.kind === "offline"}
        />
      }
      keypad={
        <Keypad
          value={props.entry}
          onChange={props.onEntryChange}
          onSubmit={props.onTune}
          onInvalid={props.onEntryInvalid}
          onQuit={props.onQuit}
        />
      }
      ptt={
        <PttButton
          active={props.ptt}
          onPress={props.onPttPress}
          onRelease={props.onPttRelease}
          disabled={!pttAllowed(screen)}
        />
      }
      nav={
        <NavPad
          onUp={props.onNavUp}
          onDown={props.onNavDown}
          onLeft={props.onNavLeft}
          onRight={props.onNavRight}
          onSelect={props.onNavSelect}
          onAuxLeft={props.onMenuToggle}
          onAuxRight={props.onNavBack}
          deafened={props.deafened ?? false}
          onDeafenToggle={props.onDeafenToggle}
        />
      }
    />
  );
}
