// Received frames keyed by sequence number, handed back in order once a target delay has passed
// since the first arrival. The caller supplies the time of every call (one monotonic clock, ms).

export interface JitterBufferOptions {
  initialTargetMs?: number;
  minTargetMs?: number;
  maxTargetMs?: number;
  growStepMs?: number;
  shrinkStepMs?: number;
  cleanRunToShrink?: number;
  maxFrames?: number;
  stallWindowMs?: number;
}

export type JitterPop<T> =
  | { kind: "frame"; seq: number; payload: T }
  | { kind: "loss"; seq: number }
  | { kind: "empty" };

export interface JitterStats {
  targetMs: number;
  buffered: number;
  played: number;
  concealed: number;
  late: number;
  dropped: number;
  underruns: number;
}

const DEFAULTS: Required<JitterBufferOptions> = {
  initialTargetMs: 60,
  minTargetMs: 40,
  maxTargetMs: 240,
  growStepMs: 20,
  shrinkStepMs: 10,
  cleanRunToShrink: 100,
  maxFrames: 100,
  stallWindowMs: 200,
};

export class JitterBuffer<T = Uint8Array> {
  private readonly opts: Required<JitterBufferOptions>;
  private readonly frames = new Map<number, T>();
  private nextSeq = 0;
  private started = false;
  private playoutAt: number | null = null;
  private lastPushAt: number | null = null;
  private cleanRun = 0;
  private target: number;
  private draining = false;
  private _played = 0;
  private _concealed = 0;
  private _late = 0;
  private _dropped = 0;
  private _underruns = 0;

  constructor(options: JitterBufferOptions = {}) {
    this.opts = { ...DEFAULTS };
    for (const [key, value] of Object.entries(options)) {
      if (value !== undefined) this.opts[key as keyof JitterBufferOptions] = value;
    }
    this.target = this.opts.initialTargetMs;
  }

  get targetMs(): number {
    return this.target;
  }

  push(seq: number, payload: T, now: number): void {
    if (this.started && seq < this.nextSeq) {
      this._late++;
      if (!this.draining) this.grow();
      return;
    }
    if (this.frames.has(seq)) return;
    this.frames.set(seq, payload);
    this.lastPushAt = now;
    this.playoutAt ??= now + this.target;
    while (this.frames.size > this.opts.maxFrames) {
      this.frames.delete(this.lowestHeld());
      this._dropped++;
    }
  }

  pop(now: number, mayUnderrun = true): JitterPop<T> {
    if (!this.started) {
      if (!this.draining && (this.playoutAt === null || now < this.playoutAt)) {
        return { kind: "empty" };
      }
      this.started = true;
      this.nextSeq = this.frames.size > 0 ? this.lowestHeld() : 0;
    }
    const seq = this.nextSeq;
    if (this.frames.has(seq)) {
      const payload = this.frames.get(seq) as T;
      this.frames.delete(seq);
      this.nextSeq++;
      this._played++;
      this.cleanFrame();
      return { kind: "frame", seq, payload };
    }
    if (this.holdsAbove(seq)) {
      this.nextSeq++;
      this._concealed++;
      this.grow();
      return { kind: "loss", seq };
    }
    if (this.draining || !mayUnderrun) return { kind: "empty" };
    this._underruns++;
    const stalled = this.lastPushAt !== null && now - this.lastPushAt < this.opts.stallWindowMs;
    if (stalled || this._played === 0) this.grow();
    return { kind: "empty" };
  }

  reset(): void {
    this.frames.clear();
    this.nextSeq = 0;
    this.started = false;
    this.playoutAt = null;
    this.lastPushAt = null;
    this.cleanRun = 0;
    this.draining = false;
    this.target = this.opts.initialTargetMs;
  }

  beginDrain(): void {
    this.draining = true;
  }

  stats(): JitterStats {
    return {
      targetMs: this.target,
      buffered: this.frames.size,
      played: this._played,
      concealed: this._concealed,
      late: this._late,
      dropped: this._dropped,
      underruns: this._underruns,
    };
  }

  private grow(): void {
    this.cleanRun = 0;
    this.target = Math.min(this.opts.maxTargetMs, this.target + this.opts.growStepMs);
  }

  private cleanFrame(): void {
    this.cleanRun++;
    if (this.cleanRun >= this.opts.cleanRunToShrink) {
      this.cleanRun = 0;
      this.target = Math.max(this.opts.minTargetMs, this.target - this.opts.shrinkStepMs);
    }
  }

  private lowestHeld(): number {
    let lowest = Infinity;
    for (const seq of this.frames.keys()) if (seq < lowest) lowest = seq;
    return lowest;
  }

  private holdsAbove(seq: number): boolean {
    for (const held of this.frames.keys()) if (held > seq) return true;
    return false;
  }
}
