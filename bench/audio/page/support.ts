// What this web view offers the audio engine: WebAssembly with SIMD, the codec itself, audio
// worklets with the capture processor, the audio contexts' latencies, media elements playing the
// cues, microphone access.
// The answer is put into the page title as JSON (a host without a script bridge can read it).
import { loadOpus, OpusDecoder, OpusEncoder, supportsWasmSimd } from "../../../web/src/audio/opus";
import { PLAYER_CONTEXT_OPTIONS } from "../../../web/src/audio/radioPlayer";

const CUE = new URL("../../../web/src/audio/cues/radio_transmission.mp3", import.meta.url).href;

async function attempt<T>(fn: () => Promise<T>): Promise<T | string> {
  try {
    return await fn();
  } catch (error) {
    return `fails: ${error instanceof Error ? `${error.name}: ${error.message}` : String(error)}`;
  }
}

const withTimeout = <T>(p: Promise<T>, ms: number, what: string) =>
  Promise.race([p, new Promise<T>((_, reject) => setTimeout(() => reject(new Error(`${what} timed out`)), ms))]);

async function probe() {
  const report: Record<string, unknown> = { engine: navigator.userAgent };
  report.webAssembly = typeof WebAssembly === "object";
  report.wasmSimd = supportsWasmSimd();
  report.codec = await attempt(async () => {
    const lib = await loadOpus();
    const enc = new OpusEncoder(lib, 24000);
    const dec = new OpusDecoder(lib);
    const samples = dec.decode(enc.encode(new Int16Array(960))).length;
    enc.destroy();
    dec.destroy();
    return `encodes and decodes (${samples} samples a frame)`;
  });
  report.audioWorkletNode = typeof AudioWorkletNode === "function";
  report.captureWorklet = await attempt(async () => {
    const ctx = new AudioContext({ sampleRate: 48000 });
    await withTimeout(ctx.audioWorklet.addModule("/pcm-capture-worklet.js"), 5000, "addModule");
    new AudioWorkletNode(ctx, "pcm-capture", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
    const state = ctx.state;
    await ctx.close();
    return `loads and runs; context ${state} at ${ctx.sampleRate} Hz`;
  });
  report.audioContextLatency = await attempt(async () => {
    const seen = [];
    for (const [name, options] of [
      ["default", { sampleRate: 48000 }],
      ["the player's", PLAYER_CONTEXT_OPTIONS],
    ] as const) {
      const ctx = new AudioContext(options);
      if (ctx.state === "suspended") await withTimeout(ctx.resume(), 5000, "resume");
      // The output latency is known once the output runs.
      await new Promise((r) => setTimeout(r, 300));
      const ms = (s: number | undefined) => (s === undefined ? "-" : (s * 1000).toFixed(1));
      seen.push(`${name}: base ${ms(ctx.baseLatency)} ms, output ${ms(ctx.outputLatency)} ms`);
      await ctx.close();
    }
    return seen.join("; ");
  });
  report.sharedArrayBuffer = typeof SharedArrayBuffer === "function";
  report.getUserMedia = typeof navigator.mediaDevices?.getUserMedia === "function";
  report.mp3CanPlay = new Audio().canPlayType("audio/mpeg") || "no";
  report.mp3Plays = await attempt(async () => {
    const audio = new Audio(CUE);
    audio.volume = 0.7;
    await withTimeout(audio.play(), 5000, "play");
    await new Promise((r) => setTimeout(r, 300));
    const at = audio.currentTime;
    audio.pause();
    return at > 0 ? `plays (${at.toFixed(2)} s in after 0.3 s)` : "started but did not advance";
  });
  return report;
}

void probe().then((r) => {
  Object.assign(window, { supportReport: r });
  document.title = JSON.stringify(r);
});
