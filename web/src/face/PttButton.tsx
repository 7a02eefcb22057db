import { useEffect, useRef } from "react";
import { holdPointerDown, keepFocusFromMouse, useHoldKeys } from "./press";

export interface PttButtonProps {
  /** The talk key is held, on screen or on the keyboard: the look follows this. */
  active: boolean;
  onPress: () => void;
  onRelease: () => void;
  disabled?: boolean;
}

/** The talk button on the radio's side: transmits while it is held. */
export function PttButton({ active, onPress, onRelease, disabled = false }: PttButtonProps) {
  const pressed = useRef(false);
  const latest = useRef({ onPress, onRelease });
  latest.current = { onPress, onRelease };

  const press = () => {
    if (disabled || pressed.current) return;
    pressed.current = true;
    latest.current.onPress();
  };
  // A release never looks at disabled: a hold that began before still ends.
  const release = () => {
    if (!pressed.current) return;
    pressed.current = false;
    latest.current.onRelease();
  };

  const keys = useHoldKeys(press, release);

  useEffect(() => () => release(), []);

  return (
    <button
      type="button"
      className={active ? "rad-ptt is-active" : "rad-ptt"}
      disabled={disabled}
      aria-label="Push to talk"
      aria-pressed={active}
      onPointerDown={holdPointerDown(press, disabled)}
      onMouseDown={keepFocusFromMouse}
      onPointerUp={release}
      onPointerCancel={release}
      onLostPointerCapture={release}
      onKeyDown={keys.onKeyDown}
      onKeyUp={keys.onKeyUp}
      onBlur={() => {
        keys.forget();
        release();
      }}
    >
      <span className="rad-ptt__ridges" aria-hidden="true" />
      <span className="rad-ptt__label">PTT</span>
    </button>
  );
}
