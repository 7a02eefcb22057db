// Lets an audio context sleep while nothing needs it: a suspended context renders nothing (no
// silence computed on the audio thread, no device callbacks) but keeps its nodes, its media
// stream sources and its clock, which simply stands still until the context runs again.
// Whoever needs the context holds it awake under a reason of its own; once no reason is left,
// the context is suspended after a short grace period, so that back-to-back uses do not make it
// suspend and resume every time.

/** The part of an audio context that sleeping needs. */
export interface SleepableContext {
  readonly state: string;
  suspend(): Promise<void>;
  resume(): Promise<void>;
}

export interface AudioSleepOptions {
  /** How long the context stays awake after the last reason was let go. */
  graceMs?: number;
  /** Runs when a sleeping context is woken, just before its resume is asked for. */
  onWake?: () => void;
  /** Runs when the context is put to sleep, just after its suspend is asked for. */
  onSleep?: () => void;
  /** A resume that failed: the context could not be woken. */
  onWakeError?: (error: unknown) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export const SLEEP_GRACE_MS = 1000;

export class AudioSleep {
  private ctx: SleepableContext | null = null;
  private readonly holds = new Set<string>();
  private asleep = false;
  private timer: unknown = null;
  private readonly graceMs: number;
  private readonly onWake: (() => void) | undefined;
  private readonly onSleep: (() => void) | undefined;
  private readonly onWakeError: ((error: unknown) => void) | undefined;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(opts: AudioSleepOptions = {}) {
    this.graceMs = opts.graceMs ?? SLEEP_GRACE_MS;
    this.onWake = opts.onWake;
    this.onSleep = opts.onSleep;
    this.onWakeError = opts.onWakeError;
    this.setTimer = opts.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = opts.clearTimer ?? ((t) => clearTimeout(t as ReturnType<typeof setTimeout>));
  }

  /** The context is put to sleep (or was asked to be) and nothing holds it. */
  get sleeping(): boolean {
    return this.asleep;
  }

  /** The reasons that keep the context awake now. */
  get reasons(): string[] {
    return [...this.holds];
  }

  /**
   * Watches `ctx` from now on (none: forgets the current one). A context given here is taken
   * as awake, as a freshly built graph is; with nothing holding it, it falls asleep after the
   * grace period.
   */
  attach(ctx: SleepableContext | null): void {
    this.cancelTimer();
    this.ctx = ctx;
    this.asleep = false;
    if (ctx) this.settle();
  }

  /** Keeps the context awake for `reason` (or lets that reason go); a sleeping one wakes at once. */
  set(reason: string, on: boolean): void {
    if (on === this.holds.has(reason)) return;
    if (on) this.holds.add(reason);
    else this.holds.delete(reason);
    this.settle();
  }

  /** Forgets every reason and the context, and stops the timer. */
  dispose(): void {
    this.cancelTimer();
    this.holds.clear();
    this.ctx = null;
  }

  private settle(): void {
    if (this.holds.size > 0) {
      this.cancelTimer();
      this.wake();
    } else if (!this.asleep && this.timer === null && this.ctx) {
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.sleep();
      }, this.graceMs);
    }
  }

  private wake(): void {
    const ctx = this.ctx;
    if (!this.asleep || !ctx) return;
    this.asleep = false;
    this.onWake?.();
    // A suspend still under way is overtaken: the context runs its calls in order.
    ctx.resume().catch((error: unknown) => {
      if (this.ctx === ctx) this.onWakeError?.(error);
    });
  }

  private sleep(): void {
    const ctx = this.ctx;
    if (!ctx || this.holds.size > 0 || ctx.state === "closed") return;
    this.asleep = true;
    ctx.suspend().catch(() => {
      // a context that closed meanwhile: nothing renders either way
    });
    this.onSleep?.();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }
}
