// One part of what the overlay does while receiving, built from the front end's own modules and
// added to the floor (one context at the player's options playing a looped buffer of quiet noise
// straight to its output). The part is named by the page's query (?part=...); the page's title
// says "qv-bench <part> running" once it runs (with where the floor's audio clock is a second
// later), or "qv-bench <part> fails: ..." .
import { FRAME_SAMPLES, loadOpus, OpusDecoder, OpusEncoder, SAMPLE_RATE, type OpusLib } from "../../../web/src/audio/opus";
import { createOutputLimiter } from "../../../web/src/audio/outputLimiter";
import { RadioFx, createEffectCompressor, type FxMode } from "../../../web/src/audio/radioFx";
import { PLAYER_CONTEXT_OPTIONS, RadioPlayer } from "../../../web/src/audio/radioPlayer";

const FRAME_MS = 20;

function quietNoise(ctx: BaseAudioContext, length: number): AudioBuffer {
  const buffer = ctx.createBuffer(1, length, SAMPLE_RATE);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < length; i++) data[i] = (Math.random() * 2 - 1) * 0.05;
  return buffer;
}

/** The floor's stream into `into` (the destination unless a part puts something between). */
function floorStream(ctx: AudioContext, into: AudioNode): void {
  const source = ctx.createBufferSource();
  source.buffer = quietNoise(ctx, 2 * SAMPLE_RATE);
  source.loop = true;
  source.connect(into);
  source.start();
}

/** The floor's stream through the radio effect in `mode`, the output limiter and a master gain. */
function throughEffects(ctx: AudioContext, mode: FxMode): void {
  const master = ctx.createGain();
  master.connect(ctx.destination);
  const limiter = createOutputLimiter(ctx, master);
  const fx = new RadioFx(ctx, limiter?.input ?? master, mode);
  fx.beginTransmission();
  floorStream(ctx, fx.input ?? master);
}

/** A compressor at the effect's settings ("full") followed by one at the limiter's. */
function twoCompressors(ctx: AudioContext): void {
  const effect = createEffectCompressor(ctx);
  const limiter = createOutputLimiter(ctx, ctx.destination);
  effect.connect(limiter?.input ?? ctx.destination);
  floorStream(ctx, effect);
}

/**
 * Beside the floor, one 20 ms buffer source a frame, back to back on the audio clock, each
 * playing one buffer made once, or (`fresh`) a buffer of its own filled from samples as the
 * player fills one from a decoded frame.
 */
function sourcePerFrame(ctx: AudioContext, fresh: boolean): void {
  floorStream(ctx, ctx.destination);
  const frame = quietNoise(ctx, FRAME_SAMPLES);
  let playhead = 0;
  setInterval(() => {
    const limit = ctx.currentTime + 0.1;
    while (playhead < limit) {
      playhead = Math.max(playhead, ctx.currentTime + FRAME_MS / 1000);
      const source = ctx.createBufferSource();
      if (fresh) {
        const buffer = ctx.createBuffer(1, FRAME_SAMPLES, SAMPLE_RATE);
        buffer.copyToChannel(new Float32Array(frame.getChannelData(0)), 0);
        source.buffer = buffer;
      } else {
        source.buffer = frame;
      }
      source.connect(ctx.destination);
      source.start(playhead);
      playhead += FRAME_SAMPLES / SAMPLE_RATE;
    }
  }, FRAME_MS);
}

/** Beside the floor, a timer every 20 ms that does nothing. */
function timer(ctx: AudioContext): void {
  floorStream(ctx, ctx.destination);
  setInterval(() => {}, FRAME_MS);
}

/** Beside the floor, one packet decoded every 20 ms, its samples played nowhere. */
async function decodeOnly(ctx: AudioContext): Promise<void> {
  floorStream(ctx, ctx.destination);
  const lib = await loadOpus();
  const packets = await encodedNoise(lib);
  const decoder = new OpusDecoder(lib);
  let seq = 0;
  setInterval(() => decoder.decode(packets[seq++ % packets.length]!), FRAME_MS);
}

/** Beside the floor, the codec's decode call alone every 20 ms, on a packet already in place. */
async function decodeCall(ctx: AudioContext): Promise<void> {
  floorStream(ctx, ctx.destination);
  const lib = await loadOpus();
  const [packet] = await encodedNoise(lib);
  const state = lib.malloc(lib.opus_decoder_get_size(1));
  lib.opus_decoder_init(state, SAMPLE_RATE, 1);
  const packetPtr = lib.malloc(packet!.length);
  const pcmPtr = lib.malloc(FRAME_SAMPLES * 2);
  new Uint8Array(lib.memory.buffer).set(packet!, packetPtr);
  setInterval(() => lib.opus_decode(state, packetPtr, packet!.length, pcmPtr, FRAME_SAMPLES, 0), FRAME_MS);
}

/** Beside the floor, two views of the codec's memory made every 20 ms, as a decode makes them. */
async function memoryViews(ctx: AudioContext): Promise<void> {
  floorStream(ctx, ctx.destination);
  const lib = await loadOpus();
  let sum = 0;
  setInterval(() => {
    sum += new Uint8Array(lib.memory.buffer).length + new Uint8Array(lib.memory.buffer).length;
  }, FRAME_MS);
  (globalThis as { qvSum?: () => number }).qvSum = () => sum;
}

/** Beside the floor, a looped noise buffer through a gain of 0 (the hiss between words). */
function silentNoise(ctx: AudioContext): void {
  floorStream(ctx, ctx.destination);
  const gain = ctx.createGain();
  gain.gain.value = 0;
  gain.connect(ctx.destination);
  floorStream(ctx, gain);
}

/** Beside the floor, an open microphone that no graph reads. */
async function openMicrophone(ctx: AudioContext): Promise<void> {
  floorStream(ctx, ctx.destination);
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  if (stream.getAudioTracks().length === 0) throw new Error("no audio track");
}

/** A second of quiet noise as 20 ms packets at the radio's bit rate. */
async function encodedNoise(lib: OpusLib): Promise<Uint8Array[]> {
  const encoder = new OpusEncoder(lib, 24000);
  const pcm = new Int16Array(FRAME_SAMPLES);
  const packets: Uint8Array[] = [];
  for (let k = 0; k < 50; k++) {
    for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round((Math.random() * 2 - 1) * 1600);
    packets.push(encoder.encode(pcm));
  }
  encoder.destroy();
  return packets;
}

/**
 * The radio's player itself (its own context, effects, limiter, timer and decoder) playing one
 * transmission of encoded quiet noise handed to it a frame every 20 ms, as a socket would; no
 * floor stream beside it.
 */
async function player(): Promise<void> {
  const packets = await encodedNoise(await loadOpus());
  const radio = new RadioPlayer();
  if (!(await radio.start())) throw new Error("the player did not start");
  radio.beginTransmission();
  let seq = 0;
  setInterval(() => radio.push(seq, packets[seq++ % packets.length]!), FRAME_MS);
}

const PARTS: Record<string, (ctx: AudioContext) => void | Promise<void>> = {
  floor: (ctx) => floorStream(ctx, ctx.destination),
  effects: (ctx) => throughEffects(ctx, "light"),
  "effects-full": (ctx) => throughEffects(ctx, "full"),
  compressors: twoCompressors,
  "source-per-frame": (ctx) => sourcePerFrame(ctx, false),
  "fresh-buffers": (ctx) => sourcePerFrame(ctx, true),
  timer,
  decode: decodeOnly,
  "decode-call": decodeCall,
  "memory-views": memoryViews,
  "silent-noise": silentNoise,
  microphone: openMicrophone,
};

/** Runs the part; for the floor's context, what its clock says a second later. */
async function run(part: string): Promise<string> {
  if (part === "player") {
    await player();
    return "";
  }
  const build = PARTS[part];
  if (!build) throw new Error(`no part "${part}"`);
  const ctx = new AudioContext(PLAYER_CONTEXT_OPTIONS);
  await build(ctx);
  await ctx.resume();
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return `, the floor's context ${ctx.state} at ${ctx.currentTime.toFixed(2)} s`;
}

const part = new URLSearchParams(location.search).get("part") ?? "floor";
run(part).then(
  (clock) => (document.title = `qv-bench ${part} running${clock}`),
  (error: unknown) => (document.title = `qv-bench ${part} fails: ${error instanceof Error ? error.message : String(error)}`),
);
