import { pressHandlers } from "./press";

export interface NavPadProps {
  onUp?: () => void;
  onRight?: () => void;
  onDown?: () => void;
  onLeft?: () => void;
  onSelect?: () => void;
  /** The Menu key. */
  onAuxLeft?: () => void;
  /** The Back key. */
  onAuxRight?: () => void;
  disabled?: boolean;
  deafened?: boolean;
  onDeafenToggle?: () => void;
}

interface NavButtonProps {
  className: string;
  label: string;
  disabled: boolean;
  onPress: (() => void) | undefined;
  arrow?: boolean;
}

function NavButton({ className, label, disabled, onPress, arrow = false }: NavButtonProps) {
  return (
    <button
      type="button"
      className={className}
      disabled={disabled}
      aria-label={label}
      {...pressHandlers(() => onPress?.(), disabled)}
    >
      {arrow ? <span className="rad-nav__arrow" aria-hidden="true" /> : null}
    </button>
  );
}

function DeafenGlyph() {
  return (
    <svg
      className="rad-nav__deafen-glyph"
      viewBox="0 0 16 16"
      width="16"
      height="16"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M3.2 10V8.6a4.8 4.8 0 0 1 9.6 0V10" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      <rect x="2" y="9.4" width="2.9" height="4.2" rx="1" fill="currentColor" />
      <rect x="11.1" y="9.4" width="2.9" height="4.2" rx="1" fill="currentColor" />
      <path d="M2.4 2.4 13.6 13.6" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

/** The Menu and Back keys, the four-way pad with its Select key, and the Deafen key. */
export function NavPad(props: NavPadProps) {
  const { disabled = false, deafened = false } = props;
  return (
    <div className="rad-nav" role="group" aria-label="Navigation">
      <NavButton className="rad-nav__aux rad-nav__aux--l" label="Menu" disabled={disabled} onPress={props.onAuxLeft} />
      <button
        type="button"
        className={deafened ? "rad-nav__deafen is-on" : "rad-nav__deafen"}
        aria-label="Deafen"
        aria-pressed={deafened}
        {...pressHandlers(() => props.onDeafenToggle?.(), false)}
      >
        <DeafenGlyph />
      </button>
      <div className="rad-nav__pad">
        <NavButton className="rad-nav__dir rad-nav__dir--up" label="Up" disabled={disabled} onPress={props.onUp} arrow />
        <NavButton className="rad-nav__dir rad-nav__dir--right" label="Right" disabled={disabled} onPress={props.onRight} arrow />
        <NavButton className="rad-nav__dir rad-nav__dir--down" label="Down" disabled={disabled} onPress={props.onDown} arrow />
        <NavButton className="rad-nav__dir rad-nav__dir--left" label="Left" disabled={disabled} onPress={props.onLeft} arrow />
        <NavButton className="rad-nav__select" label="Select" disabled={disabled} onPress={props.onSelect} />
      </div>
      <NavButton className="rad-nav__aux rad-nav__aux--r" label="Back" disabled={disabled} onPress={props.onAuxRight} />
    </div>
  );
}
