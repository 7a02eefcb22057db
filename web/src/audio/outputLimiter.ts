// The player's last stage before its master gain: a peak limiter that keeps what the radio
// plays below full scale. The effects raise band-limited speech (by 1.6 in "light"), so a loud
// voice would otherwise leave them beyond full scale and be clipped hard by the output. The
// limiter is the browser's compressor set steep and fast above a threshold near full scale,
// followed by a gain that takes back the compressor's automatic makeup gain: below the
// threshold the voice passes at its own level, and only the peaks above it are held down, so
// the level of the whole does not pump.

/** Where limiting starts, in dB below full scale. */
export const LIMIT_THRESHOLD_DB = -3;
/** The compressor's ratio above the threshold. */
export const LIMIT_RATIO = 20;
const ATTACK_S = 0.001;
const RELEASE_S = 0.1;

/**
 * The gain by which a Web Audio compressor with no knee raises its output: the inverse of its
 * curve's gain at full scale, to the power 0.6, as the Web Audio specification defines it.
 */
export function compressorMakeupGain(thresholdDb: number, ratio: number): number {
  const fullScaleDb = thresholdDb + (0 - thresholdDb) / ratio;
  return Math.pow(10, (-fullScaleDb * 0.6) / 20);
}

export interface OutputLimiter {
  /** Where the voice goes in. */
  input: AudioNode;
  dispose(): void;
}

/** Builds the limiter into `destination`; null when the context cannot make it. */
export function createOutputLimiter(ctx: BaseAudioContext, destination: AudioNode): OutputLimiter | null {
  let comp: DynamicsCompressorNode | null = null;
  let undo: GainNode | null = null;
  try {
    comp = ctx.createDynamicsCompressor();
    comp.threshold.value = LIMIT_THRESHOLD_DB;
    comp.knee.value = 0;
    comp.ratio.value = LIMIT_RATIO;
    comp.attack.value = ATTACK_S;
    comp.release.value = RELEASE_S;
    undo = ctx.createGain();
    undo.gain.value = 1 / compressorMakeupGain(LIMIT_THRESHOLD_DB, LIMIT_RATIO);
    comp.connect(undo);
    undo.connect(destination);
  } catch {
    comp?.disconnect();
    undo?.disconnect();
    return null;
  }
  const input = comp;
  const output = undo;
  return {
    input,
    dispose() {
      input.disconnect();
      output.disconnect();
    },
  };
}
