// Figures of the audio engine measured in the browser: the two codec builds on one signal, and
// the jitter buffer on synthetic network traces.
import { JitterBuffer } from "../../../web/src/audio/jitterBuffer";
import { FRAME_SAMPLES, OPUS_IMPORTS, OpusDecoder, OpusEncoder, type OpusLib } from "../../../web/src/audio/opus";


async function instantiate(url: string): Promise<OpusLib> {
  const bytes = await (await fetch(url)).arrayBuffer();
  return (await WebAssembly.instantiate(bytes, OPUS_IMPORTS)).instance.exports as unknown as OpusLib;
}

/** FNV-1a over every packet's length and bytes: equal hashes mean byte-identical streams. */
function packetHash(packets: Uint8Array[]): string {
  let h = 0x811c9dc5;
  const mix = (b: number) => (h = Math.imul(h ^ b, 0x01000193) >>> 0);
  for (const p of packets) {
    mix(p.length & 0xff);
    mix(p.length >> 8);
    for (const b of p) mix(b);
  }
  return h.toString(16).padStart(8, "0");
}

/** FNV-1a over the samples' bytes (16-bit, low byte first) that a fresh decoder makes of the
 * packets, outside the timed loops (as the native program hashes them). */
function pcmHash(lib: OpusLib, packets: Uint8Array[]): string {
  const dec = new OpusDecoder(lib);
  let h = 0x811c9dc5;
  for (const p of packets) {
    const f = dec.decode(p);
    for (const b of new Uint8Array(f.buffer, f.byteOffset, f.byteLength)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  }
  dec.destroy();
  return h.toString(16).padStart(8, "0");
}

type Build = "plain" | "simd";
// One module per build for the page's life, as the front end keeps its one module: a run after
// the first measures the compiled code, not the compiler.
const libs = new Map<Build, Promise<OpusLib>>();
function libOf(build: Build): Promise<OpusLib> {
  let lib = libs.get(build);
  if (!lib) {
    lib = (build === "plain" ? import("../../../web/src/audio/wasm/opus") : import("../../../web/src/audio/wasm/simd")).then(
      (loader) => instantiate(loader.default),
    );
    libs.set(build, lib);
  }
  return lib;
}

/** Milliseconds per 20 ms frame to encode and to decode the signal, best of `runs`. */
async function codec(build: Build, signalUrl: string, runs = 3) {
  const lib = await libOf(build);
  const pcm = new Int16Array(await (await fetch(signalUrl)).arrayBuffer());
  const frames = Math.floor(pcm.length / FRAME_SAMPLES);
  let best = { encodeMs: Infinity, decodeMs: Infinity, bytes: 0, hash: "", pcmHash: "" };
  for (let run = 0; run < runs; run++) {
    const enc = new OpusEncoder(lib, 24000);
    const dec = new OpusDecoder(lib);
    const packets: Uint8Array[] = [];
    const t0 = performance.now();
    for (let i = 0; i < frames; i++) packets.push(enc.encode(pcm.subarray(i * FRAME_SAMPLES, (i + 1) * FRAME_SAMPLES)));
    const t1 = performance.now();
    for (const p of packets) dec.decode(p);
    const t2 = performance.now();
    enc.destroy();
    dec.destroy();
    best = {
      encodeMs: Math.min(best.encodeMs, (t1 - t0) / frames),
      decodeMs: Math.min(best.decodeMs, (t2 - t1) / frames),
      bytes: packets.reduce((n, p) => n + p.length, 0),
      hash: packetHash(packets),
      pcmHash: pcmHash(lib, packets),
    };
  }
  return { frames, ...best };
}

/** Both builds, alternating, best of `runs` each; a page opened with ?codec=RUNS puts the answer
 * into its title as JSON (for a web view without a script bridge). */
async function codecBoth(signalUrl: string, runs: number) {
  const all = { plain: await codec("plain", signalUrl, 1), simd: await codec("simd", signalUrl, 1) };
  for (let run = 1; run < runs; run++) {
    for (const build of ["plain", "simd"] as const) {
      const r = await codec(build, signalUrl, 1);
      all[build].encodeMs = Math.min(all[build].encodeMs, r.encodeMs);
      all[build].decodeMs = Math.min(all[build].decodeMs, r.decodeMs);
    }
  }
  return all;
}

const autoRuns = Number(new URLSearchParams(location.search).get("codec"));
if (autoRuns > 0) {
  codecBoth("./signal.s16le", autoRuns).then(
    (r) => (document.title = JSON.stringify(r)),
    (e: unknown) => (document.title = JSON.stringify({ error: String(e) })),
  );
}

// --- jitter buffer on synthetic traces ----------------------------------------------------

function random(seed: number) {
  let s = seed >>> 0;
  return () => (s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32;
}

/** Arrival time in ms of each frame (sent every 20 ms from 0), or null for a lost one. */
type Trace = (number | null)[];

const FRAMES = 3000; // 60 s
const BASE_MS = 5;

function traces(): Record<string, Trace> {
  const steady = (): Trace => Array.from({ length: FRAMES }, (_, s) => s * 20 + BASE_MS);
  const r1 = random(1);
  const jitter30: Trace = steady().map((t) => t! + r1() * 30);
  const r2 = random(2);
  const loss5: Trace = steady().map((t) => (r2() < 0.05 ? null : t! + r2() * 4));
  // Bursts: small jitter, and every 4 s the network stalls for 150 to 300 ms and delivers the
  // held frames at once; every 7 s three to five frames in a row are lost.
  const r3 = random(3);
  const bursts: Trace = steady().map((t) => t! + r3() * 5);
  for (let start = 100; start < FRAMES; start += 200) {
    const stallMs = 150 + r3() * 150;
    const release = bursts[start]! + stallMs;
    for (let s = start; s < FRAMES && bursts[s]! < release; s++) bursts[s] = release + (s - start) * 0.2;
  }
  for (let start = 175; start < FRAMES; start += 350) {
    const n = 3 + Math.floor(r3() * 3);
    for (let s = start; s < Math.min(FRAMES, start + n); s++) bursts[s] = null;
  }
  return { steady: steady(), "30 ms jitter": jitter30, "5 % loss": loss5, bursts };
}

/**
 * The player's rules on a virtual clock: a tick every 20 ms pops frames until 100 ms are
 * scheduled ahead, a buffer starts at least 20 ms after the current time and buffers follow one
 * another. Gives each played frame's playout time.
 */
function adaptive(trace: Trace) {
  const jb = new JitterBuffer();
  const arrivals = trace
    .map((t, seq) => ({ t, seq }))
    .filter((a): a is { t: number; seq: number } => a.t !== null)
    .sort((a, b) => a.t - b.t);
  let next = 0;
  let playhead = 0;
  const playout = new Map<number, number>();
  const pump = (now: number, limit: number) => {
    while (playhead < limit) {
      const r = jb.pop(now, playhead <= now);
      if (r.kind === "empty") break;
      playhead = Math.max(playhead, now + 20);
      if (r.kind === "frame") playout.set(r.seq, playhead);
      playhead += 20;
    }
  };
  let now = 0;
  for (; next < arrivals.length; now += 20) {
    for (; next < arrivals.length && arrivals[next]!.t <= now; next++) {
      jb.push(arrivals[next]!.seq, new Uint8Array(0), arrivals[next]!.t);
    }
    pump(now, now + 100);
  }
  // The end of the transmission: what is held is scheduled at once.
  jb.beginDrain();
  pump(now, Infinity);
  const stats = jb.stats();
  let delay = 0;
  for (const [seq, at] of playout) delay += at - seq * 20;
  return { stats, meanDelayMs: delay / playout.size, played: playout.size };
}

/** Frames that arrive after their playout with a fixed delay D after the first arrival. */
function fixedLate(trace: Trace, delayMs: number): number {
  const first = trace.find((t) => t !== null)!;
  let late = 0;
  trace.forEach((t, seq) => {
    if (t !== null && t > first + delayMs + seq * 20) late++;
  });
  return late;
}

function jitterFigures() {
  return Object.entries(traces()).map(([name, trace]) => {
    const a = adaptive(trace);
    const lost = trace.filter((t) => t === null).length;
    // The oracle: the smallest fixed delay, in 1 ms steps, with no more late frames.
    let d = 0;
    while (fixedLate(trace, d) > a.stats.late) d++;
    const first = trace.find((t) => t !== null)!;
    return {
      trace: name,
      concealRate: a.stats.concealed / FRAMES,
      lost,
      late: a.stats.late,
      underruns: a.stats.underruns,
      finalTargetMs: a.stats.targetMs,
      meanDelayMs: a.meanDelayMs,
      oracleDelayMs: first + d,
    };
  });
}

Object.assign(window, { audioBench: { codec, codecBoth, jitterFigures } });
