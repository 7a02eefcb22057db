// The hand-held radio sound for received voices: band limiting, optional saturation, compression,
// a faint hiss during a transmission and a squelch burst at its end.

export const FX_MODES = ["off", "light", "full"] as const;
export type FxMode = (typeof FX_MODES)[number];
export const DEFAULT_FX_MODE: FxMode = "light";

export function fxModeLabel(mode: FxMode): string {
  return mode.toUpperCase();
}

interface FxPreset {
  highpassHz: number;
  lowpassHz: number;
  makeupGain: number;
  drive: number;
  compress: boolean;
  noise: number;
  squelchTail: boolean;
}

const PRESETS: Record<Exclude<FxMode, "off">, FxPreset> = {
  light: {
    highpassHz: 300,
    lowpassHz: 3000,
    makeupGain: 1.6,
    drive: 0,
    compress: false,
    noise: 0,
    squelchTail: false,
  },
  full: {
    highpassHz: 300,
    lowpassHz: 3000,
    makeupGain: 1.15,
    drive: 2.2,
    compress: true,
    noise: 0.006,
    squelchTail: true,
  },
};

const CURVE_POINTS = 1024;
const SQUELCH_S = 0.08;

/** tanh(d·x)/tanh(d) over x from -1 to +1, so the ends map to exactly -1 and +1. */
export function softClipCurve(drive: number, points = CURVE_POINTS): Float32Array<ArrayBuffer> {
  const curve = new Float32Array(points);
  const norm = Math.tanh(drive);
  for (let i = 0; i < points; i++) {
    const x = (i / (points - 1)) * 2 - 1;
    curve[i] = Math.tanh(drive * x) / norm;
  }
  return curve;
}

function rampGain(ctx: BaseAudioContext, gain: AudioParam, value: number, seconds: number): void {
  try {
    const t = ctx.currentTime;
    gain.cancelScheduledValues(t);
    gain.setValueAtTime(gain.value, t);
    gain.linearRampToValueAtTime(value, t + seconds);
  } catch {
    gain.value = value;
  }
}

function noiseBuffer(ctx: BaseAudioContext, length: number, shape: (i: number) => number): AudioBuffer {
  const buffer = ctx.createBuffer(1, length, ctx.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * shape(i);
  return buffer;
}

/** The effect's compressor ("full"): evens out the voice before the makeup gain. */
export function createEffectCompressor(ctx: BaseAudioContext): DynamicsCompressorNode {
  const comp = ctx.createDynamicsCompressor();
  comp.threshold.value = -30;
  comp.knee.value = 6;
  comp.ratio.value = 12;
  comp.attack.value = 0.003;
  comp.release.value = 0.1;
  return comp;
}

export class RadioFx {
  private mode: FxMode;
  private head: AudioNode | null = null;
  private built: AudioNode[] = [];
  private noiseSource: AudioBufferSourceNode | null = null;
  private noiseGain: GainNode | null = null;
  private transmitting = false;

  constructor(
    private readonly ctx: BaseAudioContext,
    private readonly destination: AudioNode,
    mode: FxMode = DEFAULT_FX_MODE,
  ) {
    this.mode = mode;
    this.rebuild();
  }

  /** Where decoded buffers go; none means straight to the destination. */
  get input(): AudioNode | null {
    return this.head;
  }

  get currentMode(): FxMode {
    return this.mode;
  }

  setMode(mode: FxMode): void {
    if (mode === this.mode) return;
    this.mode = mode;
    this.rebuild();
  }

  beginTransmission(): void {
    this.transmitting = true;
    if (this.noiseGain) rampGain(this.ctx, this.noiseGain.gain, this.preset()?.noise ?? 0, 0.02);
  }

  endTransmission(): void {
    if (!this.transmitting) return;
    this.transmitting = false;
    if (this.noiseGain) rampGain(this.ctx, this.noiseGain.gain, 0, 0.05);
    if (this.preset()?.squelchTail) this.playSquelchTail();
  }

  dispose(): void {
    if (this.noiseSource) {
      try {
        this.noiseSource.stop();
      } catch {
        // never started or already stopped
      }
      this.noiseSource.disconnect();
    }
    this.noiseGain?.disconnect();
    for (const node of this.built) node.disconnect();
    this.built = [];
    this.noiseSource = null;
    this.noiseGain = null;
    this.head = null;
  }

  private preset(): FxPreset | null {
    return this.mode === "off" ? null : PRESETS[this.mode];
  }

  private rebuild(): void {
    this.dispose();
    const preset = this.preset();
    if (!preset) return;
    try {
      this.build(preset);
    } catch {
      this.dispose(); // the voice stays unprocessed rather than silent
    }
  }

  private build(p: FxPreset): void {
    const ctx = this.ctx;
    const filter = (type: BiquadFilterType, hz: number) => {
      const f = ctx.createBiquadFilter();
      f.type = type;
      f.frequency.value = hz;
      f.Q.value = Math.SQRT1_2;
      return f;
    };
    const chain: AudioNode[] = [
      filter("highpass", p.highpassHz),
      filter("highpass", p.highpassHz),
      filter("lowpass", p.lowpassHz),
      filter("lowpass", p.lowpassHz),
    ];
    this.built = chain;
    if (p.drive > 0) {
      const shaper = ctx.createWaveShaper();
      shaper.curve = softClipCurve(p.drive);
      shaper.oversample = "2x";
      chain.push(shaper);
    }
    if (p.compress) chain.push(createEffectCompressor(ctx));
    const makeup = ctx.createGain();
    makeup.gain.value = p.makeupGain;
    chain.push(makeup);
    for (let i = 0; i < chain.length - 1; i++) chain[i]!.connect(chain[i + 1]!);
    makeup.connect(this.destination);
    const head = chain[0]!;

    if (p.noise > 0) {
      const gain = ctx.createGain();
      gain.gain.value = 0;
      chain.push(gain);
      this.noiseGain = gain;
      const source = ctx.createBufferSource();
      source.buffer = noiseBuffer(ctx, 2 * ctx.sampleRate, () => 1);
      source.loop = true;
      this.noiseSource = source;
      source.connect(gain);
      gain.connect(head);
      source.start();
    }
    this.head = head;
  }

  private playSquelchTail(): void {
    const head = this.head;
    if (!head) return;
    try {
      const length = Math.floor(this.ctx.sampleRate * SQUELCH_S);
      const source = this.ctx.createBufferSource();
      source.buffer = noiseBuffer(this.ctx, length, (i) => (1 - i / length) ** 2);
      const gain = this.ctx.createGain();
      gain.gain.value = 0.25;
      source.connect(gain);
      gain.connect(head);
      source.onended = () => {
        source.disconnect();
        gain.disconnect();
      };
      source.start();
    } catch {
      // a missing squelch tail is only a missing nicety
    }
  }
}
