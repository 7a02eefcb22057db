// One-shot timers over injectable timer functions. The defaults look the page's timers up
// when they are called, so importing this module touches no global and fake timers
// installed after construction still apply.

export type SetTimeoutFn = (callback: () => void, ms: number) => unknown;
export type ClearTimeoutFn = (handle: unknown) => void;

export const defaultSetTimeout: SetTimeoutFn = (callback, ms) => globalThis.setTimeout(callback, ms);
export const defaultClearTimeout: ClearTimeoutFn = (handle) =>
  globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>);

/** At most one pending callback; starting again replaces it. */
export class OneShot {
  private pending: { handle: unknown } | null = null;

  constructor(
    private readonly setTimeoutFn: SetTimeoutFn,
    private readonly clearTimeoutFn: ClearTimeoutFn,
  ) {}

  get running(): boolean {
    return this.pending !== null;
  }

  start(ms: number, callback: () => void): void {
    this.cancel();
    const entry: { handle: unknown } = { handle: undefined };
    this.pending = entry;
    entry.handle = this.setTimeoutFn(() => {
      if (this.pending !== entry) return;
      this.pending = null;
      callback();
    }, ms);
  }

  cancel(): void {
    if (!this.pending) return;
    const { handle } = this.pending;
    this.pending = null;
    this.clearTimeoutFn(handle);
  }
}
