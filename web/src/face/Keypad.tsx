import { useEffect, useRef, useState } from "react";
import { isValidEntry } from "../screen/lcdText";
import { pressHandlers } from "./press";

export const KEYPAD_ROWS: readonly (readonly string[])[] = [
  ["1", "2", "3"],
  ["4", "5", "6"],
  ["7", "8", "9"],
  ["*", "0", "#"],
];
export const KEY_FUNCTIONS: Readonly<Record<string, string>> = { "*": "CLR", "#": "SEND" };
/** How long QUIT stays armed. */
export const QUIT_ARM_MS = 3000;
/** Least time between arming QUIT and a confirming press. */
export const QUIT_MIN_MS = 250;
const ENTRY_MAX = 6;

export interface KeypadProps {
  value: string;
  onChange: (value: string) => void;
  onSubmit: (value: string) => void;
  onInvalid?: () => void;
  /** Ends the program; resolves false when that could not be done. */
  onQuit: () => Promise<boolean>;
  disabled?: boolean;
}

function Key({ keyChar, disabled, act }: { keyChar: string; disabled: boolean; act: () => void }) {
  const fn = KEY_FUNCTIONS[keyChar];
  return (
    <button
      type="button"
      className={fn ? "rad-key rad-key--fn" : "rad-key"}
      disabled={disabled}
      aria-label={fn ? `${keyChar} ${fn}` : keyChar}
      {...pressHandlers(act, disabled)}
    >
      <span className="rad-key__label">{keyChar}</span>
      {fn ? <span className="rad-key__sub">{fn}</span> : null}
    </button>
  );
}

/** The channel keypad and the QUIT key, which needs a second, confirming press. */
export function Keypad({ value, onChange, onSubmit, onInvalid, onQuit, disabled = false }: KeypadProps) {
  const [armedAt, setArmedAt] = useState<number | null>(null);
  const armedRef = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const quitting = useRef(false);
  const mounted = useRef(true);

  const disarm = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    armedRef.current = null;
    if (mounted.current) setArmedAt(null);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, []);

  const actKey = (key: string) => {
    if (disabled) return;
    if (key === "*") onChange("");
    else if (key === "#") {
      if (isValidEntry(value)) onSubmit(value);
      else onInvalid?.();
    } else if (value.length < ENTRY_MAX) onChange(value + key);
  };

  const pressQuit = () => {
    if (disabled || quitting.current) return;
    const now = Date.now();
    if (armedRef.current === null) {
      armedRef.current = now;
      setArmedAt(now);
      timer.current = setTimeout(disarm, QUIT_ARM_MS);
      return;
    }
    if (now - armedRef.current < QUIT_MIN_MS) return;
    quitting.current = true;
    const failed = () => {
      quitting.current = false;
      disarm();
    };
    onQuit().then((done) => {
      if (!done) failed();
    }, failed);
  };

  const armed = armedAt !== null;
  return (
    <>
      <div className="rad-keypad" role="group" aria-label="Keypad">
        {KEYPAD_ROWS.map((row) => (
          <div className="rad-keypad__row" key={row.join("")}>
            {row.map((key) => (
              <Key key={key} keyChar={key} disabled={disabled} act={() => actKey(key)} />
            ))}
          </div>
        ))}
      </div>
      <button
        type="button"
        className={armed ? "rad-quit is-armed" : "rad-quit"}
        disabled={disabled}
        aria-label={armed ? "Confirm quit, closes the radio" : "Quit the radio"}
        {...pressHandlers(pressQuit, disabled)}
      >
        <span className="rad-quit__label">{armed ? "CONFIRM?" : "QUIT"}</span>
      </button>
    </>
  );
}
