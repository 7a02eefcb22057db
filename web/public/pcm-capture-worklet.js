// Microphone capture processor: cuts the input into 960-sample frames of signed 16-bit samples
// and posts each one (its buffer transferred) while the transmit gate is open. Self-contained:
// loaded unprocessed into the audio worklet, so it has no imports.
const FRAME_SAMPLES = 960;

class PcmCaptureProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffer = new Float32Array(FRAME_SAMPLES);
    this.filled = 0;
    this.transmitting = false;
    this.port.onmessage = (event) => {
      const data = event.data;
      if (!data || typeof data.transmitting !== "boolean") return;
      this.transmitting = data.transmitting;
      // A new gate state never splices the tail of one transmission onto the next.
      this.filled = 0;
    };
  }

  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (!channel) return true;
    if (!this.transmitting) return true;
    let offset = 0;
    while (offset < channel.length) {
      const take = Math.min(FRAME_SAMPLES - this.filled, channel.length - offset);
      this.buffer.set(channel.subarray(offset, offset + take), this.filled);
      this.filled += take;
      offset += take;
      if (this.filled === FRAME_SAMPLES) {
        const frame = toInt16(this.buffer);
        this.port.postMessage(frame, [frame.buffer]);
        this.filled = 0;
      }
    }
    return true;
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
