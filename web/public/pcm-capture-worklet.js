// Microphone capture processor: cuts the input into 960-sample frames of signed 16-bit samples
// and posts each one (its buffer transferred) while the transmit gate is open. Self-contained:
// loaded unprocessed into the audio worklet, so it has no imports.
//
// The input reaches this thread well after the microphone took it in (the engine buffers it on
// the way), so the gate is set by when the samples were taken in, not by when they arrive. The
// samples are counted from the first one that carries sound after an {anchor: true} message
// (sent when a new source is connected, which starts from the moment it is made); a gate
// message may carry `at`, a moment in milliseconds after that first sample:
//   {transmitting: true, at}  frames start with the sample taken in at `at` (kept from a ring of
//                             the last two seconds when it has already passed),
//   {transmitting: false, at} frames go on up to the sample taken in at `at`; the last one is
//                             filled with silence after it,
// and every close is answered, after its last frame, by {ended: true}; the first sample of a
// source by {anchored: true}. Without `at` (or before
// the first sample) a gate message takes effect at once.
const FRAME_SAMPLES = 960;
const RATE = typeof sampleRate === "number" ? sampleRate : 48000;
const RING_SAMPLES = 2 * RATE;

class PcmCaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(FRAME_SAMPLES);
    this.filled = 0;
    this.transmitting = false;
    this.ring = new Float32Array(RING_SAMPLES);
    // Samples counted since the anchor's first one; -1 while waiting for it.
    this.taken = -1;
    this.waited = 0;
    // The next sample to frame, and the one at which the transmission ends (none: open).
    this.cursor = 0;
    this.closeAt = null;
    this.port.onmessage = (event) => this.onGate(event.data);
  }

  onGate(data) {
    if (!data) return;
    if (data.anchor === true) {
      this.taken = -1;
      this.waited = 0;
      this.cursor = 0;
      this.filled = 0;
      return;
    }
    if (typeof data.transmitting !== "boolean") return;
    const at = typeof data.at === "number" && Number.isFinite(data.at) && this.taken >= 0 ? Math.round((data.at * RATE) / 1000) : null;
    // A close still running ends here: the new gate state never splices it onto what follows.
    if (this.closeAt !== null) this.end();
    if (data.transmitting) {
      // Opening an open gate keeps its place; otherwise the frames start at the moment given.
      if (!this.transmitting || at !== null) this.cursor = at === null ? Math.max(this.taken, 0) : Math.max(at, this.taken - RING_SAMPLES, 0);
      this.transmitting = true;
      this.filled = 0;
      return;
    }
    if (this.transmitting && at !== null && at > this.cursor) {
      this.closeAt = at;
      return;
    }
    this.filled = 0;
    this.end();
  }

  // The transmission's frames are all posted: the gate is closed, and the main thread told.
  end() {
    this.transmitting = false;
    this.closeAt = null;
    this.filled = 0;
    this.port.postMessage({ ended: true });
  }

  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (!channel) return true;
    let from = 0;
    if (this.taken < 0) {
      // Silence before the first sound is the source not yet delivering; an open gate waits for
      // it half a second at most (a muted microphone delivers nothing but silence).
      while (from < channel.length && channel[from] === 0) from++;
      if (this.transmitting) this.waited += from;
      if (from === channel.length && !(this.transmitting && this.waited >= RATE / 2)) return true;
      if (from === channel.length) from = 0;
      this.taken = 0;
      this.port.postMessage({ anchored: true });
    }
    for (let i = from; i < channel.length; i++) this.ring[(this.taken + i - from) % RING_SAMPLES] = channel[i];
    this.taken += channel.length - from;
    if (this.transmitting) this.frameOut();
    return true;
  }

  frameOut() {
    this.cursor = Math.max(this.cursor, this.taken - RING_SAMPLES);
    const stop = this.closeAt === null ? this.taken : Math.min(this.taken, this.closeAt);
    while (this.cursor < stop) {
      this.buffer[this.filled++] = this.ring[this.cursor % RING_SAMPLES];
      this.cursor++;
      if (this.filled === FRAME_SAMPLES) this.post();
    }
    if (this.closeAt !== null && this.cursor >= this.closeAt) {
      if (this.filled > 0) {
        this.buffer.fill(0, this.filled);
        this.post();
      }
      this.end();
    }
  }

  post() {
    const frame = toInt16(this.buffer);
    this.port.postMessage(frame, [frame.buffer]);
    this.filled = 0;
  }
}

// Clamped first: values beyond -1..1 are legal in Web Audio and would wrap on conversion.
function toInt16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = samples[i];
    if (Number.isNaN(s)) continue; // stays 0
    const c = s < -1 ? -1 : s > 1 ? 1 : s;
    out[i] = c < 0 ? c * 0x8000 : c * 0x7fff;
  }
  return out;
}

registerProcessor("pcm-capture", PcmCaptureProcessor);
