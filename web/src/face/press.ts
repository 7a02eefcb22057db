import type { KeyboardEvent, PointerEvent } from "react";

/** Enter and Space press the radio's buttons; their own default actions are always prevented. */
function isPressKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " ";
}

/** Enter or Space held on a control: `begin` on a key-down that is not a repeat, `end` on key-up. */
export function holdKeyHandlers(begin: () => void, end: () => void) {
  return {
    onKeyDown(event: KeyboardEvent) {
      if (!isPressKey(event)) return;
      event.preventDefault();
      if (!event.repeat) begin();
    },
    onKeyUp(event: KeyboardEvent) {
      if (!isPressKey(event)) return;
      event.preventDefault();
      end();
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
    ...holdKeyHandlers(
      () => {
        if (!disabled) act();
      },
      () => undefined,
    ),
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
