// Microphone capture processor: cuts the input into 960-sample frames of signed 16-bit samples
// and posts each one (its buffer transferred) while the transmit gate is open. Self-contained:
// loaded unprocessed into the audio worklet, so it has no imports.
//
// The input reaches this thread well after the microphone took it in (the engine buffers it on
// the way), so the gate is set by when the samples were taken in, not by when they arrive. A
// gate message may carry `at`, a moment on the context's clock (seconds) at which the sample
// taken in at the moment meant is processed here; the main thread works it out:
//   {transmitting: true, at}  frames start with the sample at `at` (kept from a ring of the last
//                             two seconds when it has already passed),
//   {transmitting: false, at} frames go on up to the sample at `at`; the last one is filled with
//                             silence after it,
// and every close is answered, after its last frame, by {ended: true}. Without `at` a gate
// message takes effect at once. After {fresh: id} (a new source, numbered id, was connected) the
// first sample that carries sound is reported by {live: true, source: id, frame}, frame being that
// sample's on the context's clock.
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
    // The context's frame after the last one kept in the ring, and the new source whose first
    // sound is awaited (its number; null: none).
    this.taken = 0;
    this.awaitingSound = null;
    // The next frame to send, and the one at which the transmission ends (none: open).
    this.cursor = 0;
    this.closeAt = null;
    this.port.onmessage = (event) => this.onGate(event.data);
  }

  onGate(data) {
    if (!data) return;
    if (typeof data.fresh === "number") {
      this.awaitingSound = data.fresh;
      return;
    }
    if (typeof data.transmitting !== "boolean") return;
    const at = typeof data.at === "number" && Number.isFinite(data.at) ? Math.round(data.at * RATE) : null;
    // A close still running ends here: the new gate state never splices it onto what follows.
    if (this.closeAt !== null) this.end();
    if (data.transmitting) {
      // Opening an open gate keeps its place; otherwise the frames start at the moment given.
      if (!this.transmitting || at !== null) this.cursor = at === null ? this.taken : Math.max(at, this.taken - RING_SAMPLES);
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
    // The quantum's frames on the context's clock (a context asleep meanwhile resumes its count).
    const first = typeof currentFrame === "number" ? currentFrame : this.taken;
    const sounding = this.awaitingSound === null ? -1 : channel.findIndex((v) => v !== 0);
    if (sounding >= 0) {
      this.port.postMessage({ live: true, source: this.awaitingSound, frame: first + sounding });
      this.awaitingSound = null;
    }
    for (let i = 0; i < channel.length; i++) this.ring[(first + i) % RING_SAMPLES] = channel[i];
    // Frames the context skipped (it slept) hold nothing to send.
    if (first > this.taken) this.cursor = Math.max(this.cursor, first);
    this.taken = first + channel.length;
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
