/** The adjust overlay hides this long after the last knob change. */
export const ADJUST_HIDE_MS = 1000;

export interface AdjustOverlay {
  /** A drag or a step begins: the overlay stays. */
  start(): void;
  /** It ends: once none is under way, the overlay hides after the delay. */
  end(): void;
  /** A knob value changed: outside a drag, the overlay hides after the delay. */
  changed(): void;
  dispose(): void;
}

/** Decides when the knob overlay on the screen goes away. */
export function createAdjustOverlay(hide: () => void, delayMs: number = ADJUST_HIDE_MS): AdjustOverlay {
  let active = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    cancel();
    timer = setTimeout(() => {
      timer = null;
      if (active === 0) hide();
    }, delayMs);
  };
  return {
    start() {
      active += 1;
      cancel();
    },
    end() {
      active = Math.max(0, active - 1);
      if (active === 0) schedule();
    },
    changed() {
      if (active === 0) schedule();
    },
    dispose: cancel,
  };
}
