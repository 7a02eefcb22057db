// Drives the audio engine's modules inside a real page for the browser tests. Everything the
// tests measure is measured here, on the page's own clocks and audio graph.
import { MicCapture } from "../../../web/src/audio/capture";
import { createScanEnvironment, runMicScan, type ScanProgress } from "../../../web/src/audio/micScan";
import { FRAME_SAMPLES, loadOpus, OpusDecoder, OpusEncoder, supportsWasmSimd } from "../../../web/src/audio/opus";
import { createOutputLimiter } from "../../../web/src/audio/outputLimiter";
import { RadioFx, type FxMode } from "../../../web/src/audio/radioFx";
import { RadioPlayer } from "../../../web/src/audio/radioPlayer";
import * as cues from "../../../web/src/audio/soundCues";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const toB64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const fromB64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// A worklet that copies what reaches it to the main thread in blocks, stamped with the audio
// clock, so a test can check what really played.
const TAP_SOURCE = `registerProcessor("tap", class extends AudioWorkletProcessor {
  constructor() { super(); this.block = new Float32Array(4096); this.n = 0; this.start = 0; }
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (this.n === 0) this.start = currentFrame;
    this.block.set(ch || new Float32Array(128), this.n);
    this.n += 128;
    if (this.n === this.block.length) { this.port.postMessage({ start: this.start, samples: this.block }); this.block = new Float32Array(4096); this.n = 0; }
    return true;
  }
});`;

interface Tap {
  samples(): Float32Array;
  firstFrame(): number;
}

async function tapNode(ctx: BaseAudioContext, from: AudioNode): Promise<Tap> {
  const url = URL.createObjectURL(new Blob([TAP_SOURCE], { type: "text/javascript" }));
  await ctx.audioWorklet.addModule(url);
  const node = new AudioWorkletNode(ctx, "tap", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
  const blocks: { start: number; samples: Float32Array }[] = [];
  node.port.onmessage = (e) => blocks.push(e.data);
  from.connect(node);
  return {
    samples() {
      const out = new Float32Array(blocks.length * 4096);
      blocks.forEach((b, i) => out.set(b.samples, i * 4096));
      return out;
    },
    firstFrame: () => blocks[0]?.start ?? 0,
  };
}

interface CapturedFrame {
  seq: number;
  packet: string;
  at: number;
}

/**
 * Opens and closes the gate on a schedule of [open ms, closed ms] pairs, each at its moment, and
 * waits after each close for its last frame; returns every frame, and how long each gate was
 * open by the page's clock (a busy page's timers overrun the schedule).
 */
async function captureRun(schedule: [number, number][], idleFirstMs = 600) {
  const frames: CapturedFrame[][] = [[]];
  const errors: string[] = [];
  const openMs: number[] = [];
  let window = 0;
  const capture = new MicCapture({
    onFrame: (seq, packet) => frames[window]!.push({ seq, packet: toB64(packet), at: performance.now() }),
    onError: (e) => errors.push(String(e)),
  });
  const result = await capture.start();
  await sleep(idleFirstMs); // gate closed: nothing may arrive
  const beforeFirstOpen = frames[0]!.length;
  for (const [holdMs, closedMs] of schedule) {
    window++;
    frames.push([]);
    const openedAt = performance.now();
    capture.setTransmitting(true, openedAt);
    await sleep(holdMs);
    const closedAt = performance.now();
    capture.setTransmitting(false, closedAt);
    openMs.push(closedAt - openedAt);
    // What was taken in up to the close may reach the page well after it on a busy machine.
    await new Promise<void>((resolve) => capture.afterClose(resolve));
    const doneAt = performance.now();
    await sleep(closedMs);
    const late = frames[window]!.filter((f) => f.at > doneAt + 1).length;
    if (late > 0) errors.push(`${late} frames after the close was done`);
  }
  capture.stop();
  return { result, beforeFirstOpen, transmissions: frames.slice(1), openMs, errors };
}

async function decodePackets(packets: string[]): Promise<number[]> {
  const lib = await loadOpus();
  const dec = new OpusDecoder(lib);
  const out: number[] = [];
  for (const p of packets) out.push(...dec.decode(fromB64(p)));
  dec.destroy();
  return out;
}

/** A steady two-tone signal encoded here, for continuity checks that speech pauses would blur. */
async function tonePackets(count: number): Promise<string[]> {
  const lib = await loadOpus();
  const enc = new OpusEncoder(lib, 24000);
  const out: string[] = [];
  const frame = new Int16Array(FRAME_SAMPLES);
  for (let f = 0; f < count; f++) {
    for (let i = 0; i < FRAME_SAMPLES; i++) {
      const t = (f * FRAME_SAMPLES + i) / 48000;
      frame[i] = Math.round(6000 * (Math.sin(2 * Math.PI * 440 * t) + 0.5 * Math.sin(2 * Math.PI * 1210 * t)));
    }
    out.push(toB64(enc.encode(frame)));
  }
  enc.destroy();
  return out;
}

interface NetworkPlan {
  /** Sequence numbers never delivered. */
  lost: number[];
  /** Extra delay of each frame in ms (index = seq), on top of 20 ms per frame. */
  delayMs: number[];
}

/**
 * Feeds one transmission to a RadioPlayer through a simulated network and records what the
 * player's master gain put out. Returns the output, the jitter statistics and the gaps: runs of
 * silent 128-sample quanta between the first and the last sound.
 */
async function playerRun(packets: string[], plan: NetworkPlan, fxMode: FxMode = "off") {
  const errors: string[] = [];
  const player = new RadioPlayer({ fxMode, onError: (e) => errors.push(String(e)) });
  const ok = await player.start();
  const internals = player as unknown as { ctx: AudioContext; gain: GainNode };
  const tap = await tapNode(internals.ctx, internals.gain);
  await sleep(100);
  // The longest stall of the page's timers: a stall beyond the 100 ms scheduled ahead is the one
  // thing that may leave a gap, and a busy machine can cause one.
  let lastBeat = performance.now();
  let longestStallMs = 0;
  const beat = setInterval(() => {
    const now = performance.now();
    longestStallMs = Math.max(longestStallMs, now - lastBeat);
    lastBeat = now;
  }, 5);
  player.beginTransmission();
  const t0 = performance.now();
  const lost = new Set(plan.lost);
  const sends = packets.map((p, seq) =>
    lost.has(seq)
      ? Promise.resolve()
      : new Promise<void>((resolve) =>
          setTimeout(() => {
            player.push(seq, fromB64(p));
            resolve();
          }, Math.max(0, t0 + seq * 20 + (plan.delayMs[seq] ?? 0) - performance.now())),
        ),
  );
  await Promise.all(sends);
  player.endTransmission();
  await sleep(800);
  clearInterval(beat);
  const stats = player.jitterStats;
  player.stop();
  const out = tap.samples();
  let first = -1;
  let last = -1;
  for (let i = 0; i < out.length; i++) {
    if (Math.abs(out[i]!) > 1e-3) {
      if (first < 0) first = i;
      last = i;
    }
  }
  let silentQuanta = 0;
  for (let q = Math.max(0, first); q + 128 <= last; q += 128) {
    let peak = 0;
    for (let i = q; i < q + 128; i++) peak = Math.max(peak, Math.abs(out[i]!));
    if (peak < 1e-3) silentQuanta++;
  }
  return {
    ok,
    errors,
    stats,
    silentQuanta,
    longestStallMs,
    soundingMs: ((last - first) / 48000) * 1000,
    output: Array.from(out.subarray(Math.max(0, first), last + 1)),
  };
}

/** A 1 kHz tone into `into`, its level stepping to each [gain, from second] pair in turn. */
function toneSteps(ctx: BaseAudioContext, steps: [number, number][], into: AudioNode): void {
  const osc = ctx.createOscillator();
  osc.frequency.value = 1000;
  const level = ctx.createGain();
  for (const [gain, at] of steps) level.gain.setValueAtTime(gain, at);
  osc.connect(level);
  level.connect(into);
  osc.start();
}

/** The RMS of 48 kHz samples between two times in seconds. */
function rmsBetween(samples: Float32Array, from: number, to: number): number {
  let s = 0;
  for (let i = Math.floor(from * 48000); i < Math.floor(to * 48000); i++) s += samples[i]! ** 2;
  return Math.sqrt(s / ((to - from) * 48000));
}

/** Renders a tone burst through RadioFx offline and reports the output's levels. */
async function fxRun(mode: FxMode, withTransmission: boolean) {
  const ctx = new OfflineAudioContext(1, 48000, 48000);
  const fx = new RadioFx(ctx, ctx.destination, mode);
  toneSteps(ctx, [[0, 0], [0.5, 0.1], [0, 0.5]], fx.input ?? ctx.destination);
  if (withTransmission) {
    fx.beginTransmission();
    void ctx.suspend(0.6).then(() => {
      fx.endTransmission();
      fx.endTransmission(); // a second end does nothing more
      return ctx.resume();
    });
  }
  const rendered = (await ctx.startRendering()).getChannelData(0);
  const rms = (from: number, to: number) => rmsBetween(rendered, from, to);
  return {
    input: fx.input !== null,
    hissDuringTone: rms(0.02, 0.09),
    tone: rms(0.2, 0.4),
    squelchTail: rms(0.61, 0.68),
    afterTail: rms(0.75, 1.0),
  };
}

/**
 * Renders a 1 kHz tone at -9 dB through the player's output limiter offline, with 50 ms at
 * 1.6 times full scale from 0.5 s (a full-scale voice after the light effect's gain). Reports
 * the peak, the tone's gain before the burst, and how long after the burst the tone takes to
 * come back within 0.5 dB of its level before it.
 */
async function limiterRun() {
  const rate = 48000;
  const ctx = new OfflineAudioContext(1, rate * 1.5, rate);
  const limiter = createOutputLimiter(ctx, ctx.destination);
  toneSteps(ctx, [[0.35, 0], [1.6, 0.5], [0.35, 0.55]], limiter?.input ?? ctx.destination);
  const out = (await ctx.startRendering()).getChannelData(0);
  const rms = (from: number, to: number) => rmsBetween(out, from, to);
  let peak = 0;
  for (const x of out) peak = Math.max(peak, Math.abs(x));
  const before = rms(0.3, 0.5);
  let recoveredAfterS: number | null = null;
  for (let t = 0.55; t + 0.01 <= 1.5; t += 0.005) {
    if (Math.abs(20 * Math.log10(rms(t, t + 0.01) / before)) < 0.5) {
      recoveredAfterS = t - 0.55;
      break;
    }
  }
  return { limited: limiter !== null, peak, toneGain: before / (0.35 / Math.SQRT2), recoveredAfterS };
}

interface PlayerInternals {
  ctx: AudioContext;
  gain: GainNode;
  fx: RadioFx;
  playhead: number;
  scheduled: { start: number; end: number }[];
}

/** The scheduler's timing rules, read from a running player's own clock and queue. */
async function schedulerRun() {
  const bytes = (await tonePackets(100)).map(fromB64);
  const report: Record<string, unknown> = {};

  // Before start: frames wait in the jitter buffer, at most 100 of them; a volume and an
  // effect mode set now are applied when the player starts.
  const player = new RadioPlayer({ fxMode: "off" });
  for (let i = 0; i < 150; i++) player.push(i, bytes[i % 100]!);
  report.beforeStart = player.jitterStats;
  player.setVolume(0.3);
  player.setFxMode("full");
  await player.start();
  const p = player as unknown as PlayerInternals;
  report.startedVolume = p.gain.gain.value;
  report.startedMode = [player.currentFxMode, p.fx.currentMode];
  player.setVolume(1.5);
  const high = p.gain.gain.value;
  player.setVolume(-0.2);
  report.volumes = [high, p.gain.gain.value];
  player.setFxMode("off");

  // The first frame of a transmission: popped by the first tick at or after 60 ms, started 20 ms
  // after that tick's audio time.
  // The audio clock is read when the buffer is started: it moves on while this waits.
  player.beginTransmission();
  const clockAtStart: number[] = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (this: AudioBufferSourceNode, ...args: Parameters<typeof start>) {
    clockAtStart.push(this.context.currentTime);
    return start.apply(this, args);
  };
  const pushedAt = performance.now();
  player.push(0, bytes[0]!, pushedAt);
  while (p.scheduled.length === 0) await sleep(2);
  AudioBufferSourceNode.prototype.start = start;
  report.firstPopAfterMs = performance.now() - pushedAt;
  report.firstLeadS = p.scheduled[0]!.start - clockAtStart[0]!;
  await sleep(200);

  // Steady frames: buffers abut exactly and the pump stays within the lookahead plus a frame.
  player.beginTransmission();
  let maxAheadS = 0;
  let gapsS = 0;
  const t0 = performance.now();
  for (let seq = 0; seq < 60; seq++) {
    await sleep(Math.max(0, t0 + seq * 20 - performance.now()));
    player.push(seq, bytes[seq]!);
    maxAheadS = Math.max(maxAheadS, p.playhead - p.ctx.currentTime);
    for (let i = 1; i < p.scheduled.length; i++) {
      gapsS = Math.max(gapsS, Math.abs(p.scheduled[i]!.start - p.scheduled[i - 1]!.end));
    }
  }
  report.steady = { maxAheadS, gapsS };

  // A drain with 2 s held schedules only 0.5 s ahead at once, and the rest as the clock gets there.
  player.beginTransmission();
  const now = performance.now();
  for (let seq = 0; seq < 100; seq++) player.push(seq, bytes[seq]!, now);
  const drainFrom = p.ctx.currentTime;
  player.endTransmission();
  report.drain = {
    overFromS: p.playhead - (drainFrom + 0.5),
    overToS: p.playhead - (p.ctx.currentTime + 0.5),
    stats: player.jitterStats,
  };
  await sleep(2300);
  report.drained = { stats: player.jitterStats, heldS: p.playhead - drainFrom };

  // A new transmission cuts what is queued at 0.5 s ahead, and the squelch end of the old one
  // never comes in between.
  let fxEnds = 0;
  const fxEnd = p.fx.endTransmission.bind(p.fx);
  p.fx.endTransmission = () => {
    fxEnds++;
    fxEnd();
  };
  player.beginTransmission();
  const horizon = p.ctx.currentTime + 0.5;
  report.cut = {
    playheadOverS: p.playhead - horizon,
    latestEndOverS: Math.max(...p.scheduled.map((e) => e.end)) - horizon,
    latestStartOverS: Math.max(...p.scheduled.map((e) => e.start)) - horizon,
  };
  await sleep(700);
  report.fxEndsWhileNewTransmission = fxEnds;
  player.endTransmission();
  await sleep(100);
  report.fxEndsAfterEnd = fxEnds;
  player.stop();
  return report;
}

/**
 * A long silence, then one transmission from the capture to the player on this page: both
 * contexts must be asleep by then, and what the player puts out from its very first sound must
 * be what the microphone took in from the moment the gate opened. The microphone is also
 * recorded all along by a context of this page's own with the same processing, as the source
 * to compare with; the gate opens a few milliseconds after the talk press wakes the capture, as
 * a floor grant does.
 */
async function wakeRun(silenceMs: number) {
  const ref = new AudioContext({ sampleRate: 48000 });
  const refStream = await navigator.mediaDevices.getUserMedia({
    audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1, sampleRate: 48000 },
  });
  const refTap = await tapNode(ref, ref.createMediaStreamSource(refStream));
  const errors: string[] = [];
  const player = new RadioPlayer({ fxMode: "off", onError: (e) => errors.push(String(e)) });
  await player.start();
  const pi = player as unknown as { ctx: AudioContext; gain: GainNode };
  const outTap = await tapNode(pi.ctx, pi.gain);
  const capture = new MicCapture({
    onFrame: (seq, packet) => setTimeout(() => player.push(seq, packet), 2),
    onError: (e) => errors.push(String(e)),
  });
  const result = await capture.start();
  const ci = capture as unknown as { ctx: AudioContext };
  await sleep(silenceMs);
  const states = { player: pi.ctx.state, capture: ci.ctx.state, sleeping: [player.sleeping, capture.sleeping] };
  const playerClockStill = pi.ctx.currentTime;
  await sleep(200);
  const playerClockMoved = pi.ctx.currentTime - playerClockStill;

  capture.wakeForTalk();
  await sleep(3);
  player.beginTransmission();
  capture.setTransmitting(true);
  const openFrame = Math.round(ref.currentTime * 48000) - refTap.firstFrame();
  await sleep(1500);
  capture.setTransmitting(false);
  player.endTransmission();
  await sleep(600);
  capture.stop();
  player.stop();
  refStream.getTracks().forEach((t) => t.stop());
  void ref.close();

  const out = outTap.samples();
  let first = 0;
  while (first < out.length && Math.abs(out[first]!) < 1e-3) first++;
  const source = refTap.samples();
  return {
    result,
    errors,
    states,
    playerClockMoved,
    openFrame,
    output: Array.from(out.subarray(first, first + 38400)),
    source: Array.from(source.subarray(Math.max(0, openFrame - 24000), openFrame + 57600)),
    sourceFrom: Math.max(0, openFrame - 24000) - openFrame,
  };
}

async function cueRun(phase: "before" | "after") {
  const played: { src: string; volume: number; at: number }[] = [];
  const play = HTMLMediaElement.prototype.play;
  const seen = new Map<HTMLMediaElement, number>();
  HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    if (!seen.has(this)) seen.set(this, seen.size);
    played.push({ src: this.src.split("/").pop()!, volume: this.volume, at: seen.get(this)! });
    return play.call(this);
  };
  try {
    if (phase === "before") {
      cues.playTxGrantedCue();
      await sleep(300);
      return { played, playing: [...seen.keys()].filter((e) => !e.paused).length };
    }
    for (let i = 0; i < 5; i++) cues.playTxGrantedCue();
    cues.playEmergencyCue();
    cues.playRefusalBonk();
    await sleep(300);
    return { played, playing: [...seen.keys()].filter((e) => !e.paused).length };
  } finally {
    HTMLMediaElement.prototype.play = play;
  }
}

/**
 * Talk presses as the controller makes them: the capture woken at the press, the gate opened
 * from the press's moment when the floor is granted `grantMs` later, closed at the release's
 * moment `holdMs` after the press; each gives what was sent, decoded, with the press and the
 * release on the wall clock and when the last frame had been handed on.
 */
async function talkRun(presses: { restMs: number; grantMs: number; holdMs: number }[]) {
  const errors: string[] = [];
  let frames: Uint8Array[] = [];
  const capture = new MicCapture({ onFrame: (_seq, packet) => frames.push(packet), onError: (e) => errors.push(String(e)) });
  const result = await capture.start();
  const lib = await loadOpus();
  const wall = (t: number) => performance.timeOrigin + t;
  const talks = [];
  for (const { restMs, grantMs, holdMs } of presses) {
    await sleep(restMs);
    frames = [];
    const pressed = performance.now();
    capture.wakeForTalk();
    await sleep(grantMs);
    capture.setTransmitting(true, pressed);
    await sleep(holdMs - grantMs);
    const released = performance.now();
    capture.setTransmitting(false, released);
    const stopped = await new Promise<number>((resolve) => capture.afterClose(() => resolve(performance.now())));
    const dec = new OpusDecoder(lib);
    const pcm: number[] = [];
    for (const f of frames) pcm.push(...dec.decode(f));
    dec.destroy();
    talks.push({ pressed: wall(pressed), released: wall(released), stoppedAfterMs: stopped - released, frames: frames.length, pcm });
  }
  capture.stop();
  return { result, errors, talks };
}

/** A stop right after a start: the start gives the device back and reports it. */
async function stopWhileStarting() {
  const capture = new MicCapture({ onFrame: () => {} });
  const starting = capture.start();
  capture.stop();
  const result = await starting;
  const again = await capture.start();
  capture.stop();
  return { result, again };
}

async function scanRun() {
  const progress: ScanProgress[] = [];
  const scan = runMicScan(createScanEnvironment(), { onProgress: (p) => progress.push(p) });
  const result = await scan.done;
  const devices = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput");
  return { result, phases: [...new Set(progress.map((p) => p.phase))], devices: devices.map((d) => d.label) };
}

async function loadReport() {
  const lib = await loadOpus();
  return { simd: supportsWasmSimd(), exports: Object.keys(lib).sort(), same: (await loadOpus()) === lib };
}

// Playwright's page calls count as user gestures, so a cue played before any gesture must be
// played by the page itself, as it loads.
if (location.search.includes("cue-before-gesture")) {
  Object.assign(window, { cueBeforeGesture: cueRun("before") });
}

// The first pointer-down unlocks the cues, as the controller does.
window.addEventListener("pointerdown", () => cues.unlockSounds(), { once: true });

Object.assign(window, {
  audioTest: { captureRun, talkRun, stopWhileStarting, decodePackets, tonePackets, playerRun, schedulerRun, fxRun, limiterRun, scanRun, cueRun, loadReport, wakeRun },
});
