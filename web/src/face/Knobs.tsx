import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent, type WheelEvent } from "react";
import type { Preset } from "../screen/screenState";
import { wrapIndex } from "../screen/wrapIndex";
import { capturePointer, keepFocusFromMouse, releasePointer } from "./press";
import {
  CHANNEL_STEP_DEG,
  DEAD_CENTRE_PX,
  KNOB_SWEEP_DEG,
  VOL_STEP,
  angleStep,
  clamp01,
  knobAngle,
  pointerAngle,
} from "./knobMath";

export interface KnobsProps {
  volume: number;
  onVolumeChange: (volume: number) => void;
  presets: readonly Preset[];
  presetIndex: number;
  onPresetSelect: (index: number) => void;
  onAdjustStart?: () => void;
  onAdjustEnd?: () => void;
  disabled?: boolean;
}

interface KnobDrag {
  pointerId: number;
  centerX: number;
  centerY: number;
  lastAngle: number;
  turned: number;
  startValue: number;
}

interface KnobProps {
  variant: "vol" | "chan";
  label: string;
  angle: string;
  disabled: boolean;
  aria: Record<string, string | number>;
  startValue: () => number;
  onTurn: (drag: KnobDrag) => void;
  onWheelStep: (up: boolean) => void;
  onKeyStep: (event: KeyboardEvent) => void;
  onAdjustStart?: (() => void) | undefined;
  onAdjustEnd?: (() => void) | undefined;
}

function Knob(props: KnobProps) {
  const drag = useRef<KnobDrag | null>(null);
  const { variant, label, angle, disabled, aria } = props;

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (disabled || drag.current) return;
    event.preventDefault();
    event.stopPropagation();
    const knob = event.currentTarget;
    const cap = knob.querySelector(".rad-knob__cap") ?? knob;
    const box = cap.getBoundingClientRect();
    const centerX = box.left + box.width / 2;
    const centerY = box.top + box.height / 2;
    if (Math.hypot(event.clientX - centerX, event.clientY - centerY) < DEAD_CENTRE_PX) return;
    capturePointer(event);
    drag.current = {
      pointerId: event.pointerId,
      centerX,
      centerY,
      lastAngle: pointerAngle(event.clientX, event.clientY, centerX, centerY),
      turned: 0,
      startValue: props.startValue(),
    };
    props.onAdjustStart?.();
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || event.pointerId !== d.pointerId) return;
    const a = pointerAngle(event.clientX, event.clientY, d.centerX, d.centerY);
    d.turned += angleStep(d.lastAngle, a);
    d.lastAngle = a;
    props.onTurn(d);
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || event.pointerId !== d.pointerId) return;
    drag.current = null;
    releasePointer(event);
    props.onAdjustEnd?.();
  };

  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    if (!disabled) props.onWheelStep(event.deltaY < 0);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!disabled) props.onKeyStep(event);
  };

  return (
    <div
      className={`rad-knob rad-knob--${variant}${disabled ? " is-disabled" : ""}`}
      style={{ "--rad-knob-angle": angle } as CSSProperties}
      tabIndex={disabled ? undefined : 0}
      aria-disabled={disabled ? true : undefined}
      {...aria}
      onPointerDown={onPointerDown}
      onMouseDown={keepFocusFromMouse}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onWheel={onWheel}
      onKeyDown={onKeyDown}
    >
      <div className="rad-knob__cap" aria-hidden="true">
        <div className="rad-knob__rotor">
          <div className="rad-knob__pointer" />
        </div>
      </div>
      <div className="rad-knob__label">{label}</div>
    </div>
  );
}

const VOL_KEYS: Readonly<Record<string, number>> = {
  ArrowUp: VOL_STEP,
  ArrowRight: VOL_STEP,
  ArrowDown: -VOL_STEP,
  ArrowLeft: -VOL_STEP,
  Home: -1,
  End: 1,
};
const CHAN_KEYS: Readonly<Record<string, number>> = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 };

/** The volume knob (VOL) and the channel knob (CH); the values belong to the caller. */
export function Knobs(props: KnobsProps) {
  const { volume, presets, presetIndex, disabled = false } = props;
  const n = presets.length;
  const shown = wrapIndex(presetIndex, n);
  // Gestures act on the values of the latest render.
  const latest = useRef({ props, shown, n });
  latest.current = { props, shown, n };

  const stepVolume = (change: number) => {
    const p = latest.current.props;
    p.onVolumeChange(clamp01(p.volume + change));
  };
  const stepChannel = (change: number) => {
    const { props: p, shown: i, n: count } = latest.current;
    p.onPresetSelect(wrapIndex(i + change, count));
  };
  const adjust = (run: () => void) => {
    const p = latest.current.props;
    p.onAdjustStart?.();
    run();
    p.onAdjustEnd?.();
  };

  return (
    <>
      <Knob
        variant="vol"
        label="VOL"
        angle={knobAngle(volume)}
        disabled={disabled}
        aria={{
          role: "slider",
          "aria-label": "Volume",
          "aria-valuemin": 0,
          "aria-valuemax": 100,
          "aria-valuenow": Math.round(clamp01(volume) * 100),
        }}
        startValue={() => clamp01(latest.current.props.volume)}
        onTurn={(d) => {
          d.turned = Math.min((1 - d.startValue) * KNOB_SWEEP_DEG, Math.max(-d.startValue * KNOB_SWEEP_DEG, d.turned));
          latest.current.props.onVolumeChange(clamp01(d.startValue + d.turned / KNOB_SWEEP_DEG));
        }}
        onWheelStep={(up) => adjust(() => stepVolume(up ? VOL_STEP : -VOL_STEP))}
        onKeyStep={(event) => {
          const change = VOL_KEYS[event.key];
          if (change === undefined) return;
          event.preventDefault();
          adjust(() => stepVolume(change));
        }}
        onAdjustStart={props.onAdjustStart}
        onAdjustEnd={props.onAdjustEnd}
      />
      <Knob
        variant="chan"
        label="CH"
        angle={knobAngle(n > 1 ? shown / (n - 1) : 0.5)}
        disabled={disabled}
        aria={{
          role: "spinbutton",
          "aria-label": "Channel",
          "aria-valuemin": 1,
          "aria-valuemax": Math.max(1, n),
          "aria-valuenow": shown + 1,
          "aria-valuetext": n > 0 ? presets[shown]!.label : "none",
        }}
        startValue={() => latest.current.shown}
        onTurn={(d) => {
          const { props: p, shown: i, n: count } = latest.current;
          if (count === 0) return;
          const next = wrapIndex(d.startValue + Math.round(d.turned / CHANNEL_STEP_DEG), count);
          if (next !== i) p.onPresetSelect(next);
        }}
        onWheelStep={(up) => {
          if (latest.current.n > 0) adjust(() => stepChannel(up ? 1 : -1));
        }}
        onKeyStep={(event) => {
          const change = CHAN_KEYS[event.key];
          if (change === undefined) return;
          event.preventDefault();
          if (latest.current.n > 0) adjust(() => stepChannel(change));
        }}
        onAdjustStart={props.onAdjustStart}
        onAdjustEnd={props.onAdjustEnd}
      />
    </>
  );
}
