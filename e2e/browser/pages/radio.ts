// One radio on a small test page: the real RadioLink, MicCapture and RadioPlayer wired as the
// controller wires them, with what the page heard and when, for the two-radio test.
import { MicCapture } from "../../../web/src/audio/capture";
import { RadioPlayer } from "../../../web/src/audio/radioPlayer";
import type { JitterBuffer } from "../../../web/src/audio/jitterBuffer";
import { radioSocketUrl } from "../../../web/src/link/origin";
import { PairingClient } from "../../../web/src/link/pairing";
import { RadioLink, type ConnectionState } from "../../../web/src/link/radioLink";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Records what reaches the player's master gain: the level of each 128-sample quantum, and
// every sample.
const TAP_SOURCE = `registerProcessor("tap", class extends AudioWorkletProcessor {
  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    this.port.postMessage({ frame: currentFrame, samples: ch ? ch.slice() : new Float32Array(128) });
    return true;
  }
});`;

interface Radio {
  events: string[];
  state: ConnectionState;
  sentAt: Map<number, number>;
  playoutAt: Map<number, number>;
  output: { frame: number; samples: Float32Array }[];
}

const radio: Radio = { events: [], state: "closed", sentAt: new Map(), playoutAt: new Map(), output: [] };
let link: RadioLink | null = null;
let capture: MicCapture | null = null;
let player: RadioPlayer | null = null;

/** Pairs this page with the server it was served from; the code goes to `pairingCode`. */
async function pair(): Promise<string> {
  const client = new PairingClient({
    origin: location.origin,
    storage: null,
    pollIntervalMs: 50,
    onCode: (code) => Object.assign(window, { pairingCode: code }),
  });
  return (await client.startClaim()).token;
}

/** Starts the player and the capture, then opens the link with `token` and tunes `freq`. */
async function join(token: string, freq: string) {
  const url = radioSocketUrl(token);
  player = new RadioPlayer({ fxMode: "off", onError: (e) => radio.events.push(`player error ${String(e)}`) });
  const started = await player.start();
  const inner = player as unknown as { ctx: AudioContext; gain: GainNode; jb: JitterBuffer };
  const ctx = inner.ctx;
  await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([TAP_SOURCE], { type: "text/javascript" })));
  const tap = new AudioWorkletNode(ctx, "tap", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
  tap.port.onmessage = (e) => radio.output.push(e.data);
  inner.gain.connect(tap);

  // The playout time of each received frame: the start of the buffer made from it, on the
  // page's clock (the audio clock mapped through the output timestamp).
  let popped: number | null = null;
  const pop = inner.jb.pop.bind(inner.jb);
  inner.jb.pop = (now, mayUnderrun) => {
    const r = pop(now, mayUnderrun);
    popped = r.kind === "frame" ? r.seq : null;
    return r;
  };
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (this: AudioBufferSourceNode, when?: number) {
    if (popped !== null && when !== undefined) {
      const stamp = ctx.getOutputTimestamp();
      const at = stamp.performanceTime! + (when - stamp.contextTime!) * 1000;
      radio.playoutAt.set(popped, performance.timeOrigin + at);
      popped = null;
    }
    return start.call(this, when);
  };

  capture = new MicCapture({
    onFrame: (seq, packet) => {
      radio.sentAt.set(seq, performance.timeOrigin + performance.now());
      link?.sendAudio(seq, packet);
    },
  });
  const captured = await capture.start();

  link = new RadioLink(url, {
    onConnectionChange: (state) => {
      radio.state = state;
      radio.events.push(`link ${state}`);
    },
    onTuned: (data) => radio.events.push(`tuned ${data.freq}`),
    onTuneRejected: (reason) => radio.events.push(`tune rejected ${reason}`),
    onTxGranted: () => {
      radio.events.push("granted");
      radio.sentAt.clear();
      capture?.setTransmitting(true);
    },
    onTxDenied: (reason) => radio.events.push(`denied ${reason}`),
    onTxBegin: (data) => {
      radio.events.push(`tx_begin ${data.callsign}`);
      player?.beginTransmission();
    },
    onTxEnd: (reason) => {
      radio.events.push(`tx_end ${reason}`);
      capture?.setTransmitting(false);
      player?.endTransmission();
    },
    onAudio: (seq, opus) => player?.push(seq, opus),
  });
  link.connect();
  const deadline = performance.now() + 5000;
  while (radio.state !== "open" && performance.now() < deadline) await sleep(20);
  link.tune(freq);
  while (!radio.events.some((e) => e.startsWith("tuned")) && performance.now() < deadline) await sleep(20);
  return { started, captured, events: radio.events };
}

/** Holds the floor for `ms`, speaking into the fake microphone, then lets go. */
async function talk(ms: number) {
  link!.txStart(false);
  const deadline = performance.now() + 3000;
  while (!radio.events.includes("granted") && performance.now() < deadline) await sleep(5);
  if (!radio.events.includes("granted")) return { granted: false, events: radio.events, frames: 0 };
  await sleep(ms);
  capture!.setTransmitting(false);
  link!.txStop();
  return { granted: true, events: radio.events, frames: radio.sentAt.size };
}

/** What the page's player put out between two of its own clock times (ms since its origin). */
function heard(fromMs: number, toMs: number): number[] {
  const out: number[] = [];
  for (const block of radio.output) {
    const atMs = (block.frame / 48000) * 1000;
    if (atMs >= fromMs && atMs < toMs) out.push(...block.samples);
  }
  return out;
}

function audioClockMs(): number {
  return ((player as unknown as { ctx: AudioContext }).ctx.currentTime) * 1000;
}

function timings() {
  return { sentAt: [...radio.sentAt], playoutAt: [...radio.playoutAt] };
}

function leave() {
  link?.close();
  capture?.stop();
  player?.stop();
}

Object.assign(window, { radioTest: { pair, join, talk, heard, audioClockMs, timings, leave, events: () => radio.events } });
