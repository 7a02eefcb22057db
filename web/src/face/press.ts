import { useRef, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";

/**
 * A mouse press never moves the keyboard focus to a control, so its focus ring shows only for
 * keyboard use. A prevented pointer down already keeps the mouse's events away, but WebKit can
 * deliver a mouse down without a pointer down (the first press after the window was dragged).
 */
export function keepFocusFromMouse(event: MouseEvent): void {
  event.preventDefault();
}

/** Enter and Space press the radio's buttons; their own default actions are always prevented. */
function isPressKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " ";
}

/** An Enter or Space key-down, its default prevented; `act` runs unless it is a repeat. */
function pressKeyDown(event: KeyboardEvent, act: (key: string) => void): void {
  if (!isPressKey(event)) return;
  event.preventDefault();
  if (!event.repeat) act(event.key);
}

/**
 * Enter or Space held on a control: `begin` on a key-down that is not a repeat, `end` when the
 * key that began the hold goes up (the other key going up meanwhile ends nothing). `forget`
 * drops the held key when focus leaves, since its key-up then goes elsewhere.
 */
export function useHoldKeys(begin: () => void, end: () => void) {
  const held = useRef<string | null>(null);
  return {
    onKeyDown(event: KeyboardEvent) {
      pressKeyDown(event, (key) => {
        held.current ??= key;
        begin();
      });
    },
    onKeyUp(event: KeyboardEvent) {
      if (!isPressKey(event)) return;
      event.preventDefault();
      if (held.current !== event.key) return;
      held.current = null;
      end();
    },
    forget() {
      held.current = null;
    },
  };
}

/**
 * Handlers for a control that acts when the pointer goes down on it (never dragging the window
 * from it) and on an Enter or Space key-down that is not an automatic repeat.
 */
export function pressHandlers(act: () => void, disabled: boolean) {
  return {
    onPointerDown(event: PointerEvent) {
      if (disabled) return;
      event.preventDefault();
      event.stopPropagation();
      act();
    },
    onMouseDown: keepFocusFromMouse,
    onKeyDown(event: KeyboardEvent) {
      pressKeyDown(event, () => {
        if (!disabled) act();
      });
    },
    onKeyUp(event: KeyboardEvent) {
      if (isPressKey(event)) event.preventDefault();
    },
  };
}

/**
 * A pointer down that begins a hold (unless disabled): the window is never dragged from it and
 * the pointer is captured, so the hold lasts until the pointer goes up wherever it is.
 */
export function holdPointerDown(begin: () => void, disabled: boolean) {
  return (event: PointerEvent) => {
    if (disabled) return;
    event.preventDefault();
    event.stopPropagation();
    capturePointer(event);
    begin();
  };
}

/** Captures the pointer for a hold; a refused capture leaves the hold working without it. */
export function capturePointer(event: PointerEvent): void {
  try {
    event.currentTarget.setPointerCapture(event.pointerId);
  } catch {
    // the hold goes on uncaptured
  }
}

/** Releases a pointer capture when it is held. */
export function releasePointer(event: PointerEvent): void {
  try {
    if (event.currentTarget.hasPointerCapture(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
  } catch {
    // nothing held
  }
}
