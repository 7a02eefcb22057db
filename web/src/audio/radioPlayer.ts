// Plays what the others transmit: frames wait in the jitter buffer, are decoded (or concealed)
// on a 20 ms timer and scheduled back to back on the audio clock, up to 100 ms ahead, through
// the radio effect, a peak limiter and the master gain. Between transmissions the context sleeps and the timer
// stops; a transmission's start, or a frame, wakes both, well before the jitter buffer lets its
// first frame out.
import { AudioSleep } from "./audioSleep";
import { JitterBuffer, type JitterBufferOptions, type JitterStats } from "./jitterBuffer";
import { int16ToFloat, loadOpus, OpusDecoder, SAMPLE_RATE } from "./opus";
import { createOutputLimiter, type OutputLimiter } from "./outputLimiter";
import { DEFAULT_FX_MODE, RadioFx, type FxMode } from "./radioFx";

/**
 * Options of the player's audio context: the radio's rate, and a latency hint of 0 s, which asks
 * for the smallest render buffer the browser allows (128 samples in Chromium, where the default
 * renders 10 ms at a time), so what is scheduled reaches the output soonest. The capture keeps
 * the default: with the smallest buffer a busy machine makes Chromium drop microphone input.
 */
export const PLAYER_CONTEXT_OPTIONS: AudioContextOptions = { sampleRate: SAMPLE_RATE, latencyHint: 0 };

export interface RadioPlayerOptions {
  frameMs?: number;
  lookaheadMs?: number;
  jitter?: JitterBufferOptions;
  fxMode?: FxMode;
  onError?: (error: unknown) => void;
}

interface Scheduled {
  source: AudioBufferSourceNode;
  start: number;
  end: number;
}

const HORIZON_S = 0.5;

export class RadioPlayer {
  private readonly frameMs: number;
  private readonly lookaheadS: number;
  private readonly jb: JitterBuffer;
  private readonly onError: ((error: unknown) => void) | undefined;
  private ctx: AudioContext | null = null;
  private gain: GainNode | null = null;
  private decoder: OpusDecoder | null = null;
  private fx: RadioFx | null = null;
  private limiter: OutputLimiter | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private playhead = 0;
  private volume = 1;
  private fxMode: FxMode;
  private endPending = false;
  private receiving = false;
  private scheduled: Scheduled[] = [];
  private readonly sleep = new AudioSleep();

  constructor(opts: RadioPlayerOptions = {}) {
    this.frameMs = opts.frameMs ?? 20;
    this.lookaheadS = (opts.lookaheadMs ?? 100) / 1000;
    this.jb = new JitterBuffer(opts.jitter);
    this.fxMode = opts.fxMode ?? DEFAULT_FX_MODE;
    this.onError = opts.onError;
  }

  get currentFxMode(): FxMode {
    return this.fxMode;
  }

  get jitterStats(): JitterStats {
    return this.jb.stats();
  }

  async start(): Promise<boolean> {
    if (typeof AudioContext === "undefined") return false;
    let lib;
    try {
      lib = await loadOpus();
    } catch (error) {
      this.onError?.(error);
      return false;
    }
    const ctx = new AudioContext(PLAYER_CONTEXT_OPTIONS);
    const gain = ctx.createGain();
    gain.gain.value = this.volume;
    gain.connect(ctx.destination);
    this.ctx = ctx;
    this.gain = gain;
    // Held back until a gesture, the context is resumed by `resume` then; nothing waits for it.
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    this.decoder = new OpusDecoder(lib);
    // Without a limiter (a context that cannot make one) the voice goes to the gain directly.
    this.limiter = createOutputLimiter(ctx, gain);
    this.fx = new RadioFx(ctx, this.limiter?.input ?? gain, this.fxMode);
    this.sleep.attach(ctx);
    this.wake();
    return true;
  }

  /**
   * Lets a context that the browser holds back for want of a gesture run; call it from one.
   * The resume is asked for within the gesture; the player then falls asleep again, as after
   * any wake, once nothing plays.
   */
  resume(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    this.wake();
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
  }

  /** A volume set before start is kept and given to the master gain when it is made. */
  setVolume(volume: number): void {
    if (Number.isNaN(volume)) return;
    this.volume = Math.min(1, Math.max(0, volume));
    if (this.gain) this.gain.gain.value = this.volume;
  }

  setFxMode(mode: FxMode): void {
    this.fxMode = mode;
    this.fx?.setMode(mode);
  }

  push(seq: number, payload: Uint8Array, now: number = performance.now()): void {
    this.jb.push(seq, payload, now);
    this.wake();
  }

  /** The context is asleep: nothing plays, is scheduled or is being received. */
  get sleeping(): boolean {
    return this.sleep.sleeping;
  }

  beginTransmission(): void {
    this.jb.reset();
    this.endPending = false;
    this.receiving = true;
    this.wake();
    const ctx = this.ctx;
    if (ctx) {
      const horizon = ctx.currentTime + HORIZON_S;
      this.playhead = Math.min(this.playhead, horizon);
      this.pruneFinished(ctx.currentTime);
      this.scheduled = this.scheduled.filter((entry) => {
        try {
          if (entry.start > horizon) {
            entry.source.stop();
            return false;
          }
          if (entry.end > horizon) {
            entry.source.stop(horizon);
            entry.end = horizon;
          }
        } catch {
          // a source that already ended
        }
        return entry.start <= horizon;
      });
    }
    this.fx?.beginTransmission();
  }

  endTransmission(): void {
    this.receiving = false;
    this.jb.beginDrain();
    this.pump(true);
    this.endPending = true;
    this.settleEnd();
  }

  stop(): void {
    this.stopTimer();
    this.sleep.dispose();
    this.decoder?.destroy();
    this.decoder = null;
    this.fx?.dispose();
    this.fx = null;
    this.limiter?.dispose();
    this.limiter = null;
    this.scheduled = [];
    this.ctx?.close().catch(() => {});
    this.ctx = null;
    this.gain = null;
  }

  private tick(): void {
    this.pump(false);
    this.settleEnd();
    this.sleep.set("playing", this.busy());
    if (this.sleep.sleeping) this.stopTimer();
  }

  // Awake while a transmission is open or ending, frames wait, or scheduled audio is still
  // ahead of the clock. The squelch tail that follows the end is far shorter than the grace
  // period before the context sleeps.
  private busy(): boolean {
    const ctx = this.ctx;
    if (!ctx) return false;
    return this.receiving || this.endPending || this.jb.stats().buffered > 0 || ctx.currentTime < this.playhead;
  }

  private wake(): void {
    if (!this.ctx) return;
    this.sleep.set("playing", true);
    this.timer ??= setInterval(() => this.tick(), this.frameMs);
  }

  private stopTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private pump(drain: boolean): void {
    const ctx = this.ctx;
    const decoder = this.decoder;
    if (!ctx || !decoder) return;
    const now = ctx.currentTime;
    const limit = now + this.lookaheadS;
    for (;;) {
      // What arrived beyond the horizon stays in the draining buffer: the ticks play it out as
      // the clock gets there, so a transmission that fell behind still ends whole.
      if (drain && this.playhead >= now + HORIZON_S) return;
      if (!drain && this.playhead >= limit) return;
      const next = this.jb.pop(performance.now(), this.playhead <= now);
      if (next.kind === "empty") return;
      try {
        this.render(next.kind === "loss" ? decoder.decodeLost() : decoder.decode(next.payload));
      } catch (error) {
        this.onError?.(error);
      }
    }
  }

  private render(samples: Int16Array): void {
    const ctx = this.ctx;
    const gain = this.gain;
    if (!ctx || !gain || samples.length === 0) return;
    const buffer = ctx.createBuffer(1, samples.length, SAMPLE_RATE);
    const floats = new Float32Array(samples.length);
    int16ToFloat(samples, floats);
    buffer.copyToChannel(floats, 0);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(this.fx?.input ?? this.limiter?.input ?? gain);
    const earliest = ctx.currentTime + this.frameMs / 1000;
    if (this.playhead < earliest) this.playhead = earliest;
    source.start(this.playhead);
    const end = this.playhead + samples.length / SAMPLE_RATE;
    this.pruneFinished(ctx.currentTime);
    this.scheduled.push({ source, start: this.playhead, end });
    this.playhead = end;
  }

  private pruneFinished(now: number): void {
    this.scheduled = this.scheduled.filter((entry) => entry.end > now);
  }

  private settleEnd(): void {
    if (!this.endPending) return;
    if (this.ctx && (this.ctx.currentTime < this.playhead || this.jb.stats().buffered > 0)) return;
    this.endPending = false;
    this.fx?.endTransmission();
  }
}
