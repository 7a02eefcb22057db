import { useEffect, useRef, useState, type PointerEvent } from "react";
import { holdPointerDown, keepFocusFromMouse, releasePointer, useHoldKeys } from "./press";

/** Hold time of the emergency button. */
export const EMER_HOLD_MS = 1500;
/** Radius of the hold ring on its 44 by 44 view box. */
export const RING_RADIUS = 20;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export interface EmergencyButtonProps {
  /** An emergency is on. */
  active: boolean;
  onActivate: () => void;
  onCancel: () => void;
  disabled?: boolean;
}

interface Hold {
  start: number;
  frame: number | null;
  completed: boolean;
}

/** Raises an emergency with a tap; only a full hold clears it, with a ring that fills meanwhile. */
export function EmergencyButton({ active, onActivate, onCancel, disabled = false }: EmergencyButtonProps) {
  const [progress, setProgress] = useState(0);
  const hold = useRef<Hold | null>(null);
  // A hold that completes later acts on the values current at that moment.
  const latest = useRef({ active, onActivate, onCancel });
  latest.current = { active, onActivate, onCancel };

  const stop = () => {
    const h = hold.current;
    if (h?.frame != null) cancelAnimationFrame(h.frame);
    hold.current = null;
    setProgress(0);
  };

  const frame = () => {
    const h = hold.current;
    if (!h) return;
    const p = Math.min(1, (performance.now() - h.start) / EMER_HOLD_MS);
    setProgress(p);
    if (p < 1) {
      h.frame = requestAnimationFrame(frame);
      return;
    }
    h.frame = null;
    h.completed = true;
    if (latest.current.active) latest.current.onCancel();
    else latest.current.onActivate();
  };

  const begin = () => {
    if (disabled || hold.current) return;
    hold.current = { start: performance.now(), frame: null, completed: false };
    setProgress(0);
    hold.current.frame = requestAnimationFrame(frame);
  };

  const finish = () => {
    const h = hold.current;
    if (!h) return;
    stop();
    if (!h.completed && !latest.current.active) latest.current.onActivate();
  };

  const keys = useHoldKeys(begin, finish);

  useEffect(
    () => () => {
      const h = hold.current;
      if (h?.frame != null) cancelAnimationFrame(h.frame);
      hold.current = null;
    },
    [],
  );

  const classes = `rad-emer${active ? " is-active" : ""}${progress > 0 ? " is-holding" : ""}`;
  return (
    <button
      type="button"
      className={classes}
      disabled={disabled}
      aria-label={active ? "Cancel emergency (hold)" : "Emergency"}
      aria-pressed={active}
      onPointerDown={holdPointerDown(begin, disabled)}
      onMouseDown={keepFocusFromMouse}
      onPointerUp={(event: PointerEvent<HTMLButtonElement>) => {
        releasePointer(event);
        finish();
      }}
      onPointerCancel={stop}
      onKeyDown={keys.onKeyDown}
      onKeyUp={keys.onKeyUp}
      onBlur={() => {
        keys.forget();
        stop();
      }}
    >
      <span className="rad-emer__cap" aria-hidden="true" />
      <svg className="rad-emer__ring" viewBox="0 0 44 44" aria-hidden="true" focusable="false">
        <circle
          cx="22"
          cy="22"
          r={RING_RADIUS}
          fill="none"
          strokeDasharray={RING_LENGTH}
          strokeDashoffset={RING_LENGTH * (1 - progress)}
        />
      </svg>
      <span className="rad-emer__label">EMER</span>
    </button>
  );
}
