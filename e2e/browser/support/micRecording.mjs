// A recording of a PulseAudio microphone itself, kept with the wall-clock time at which each
// sample was carried, so that what a capture took in can be placed in time: how far after (or
// before) a given moment the microphone said it. The microphone's own recording is the only
// clock to trust here: a file player feeding it falls behind the wall clock on a busy machine.
//
//   const rec = await recordMicrophone("qv_voice", env);  // once the microphone carries sound
//   const { ms, r } = rec.place(samples, at);              // where `samples` (48 kHz) were said
//   rec.stop();
import { spawn } from "node:child_process";
import { bestContourPlace } from "./signal.mjs";

const RATE = 48; // samples per ms

/** Starts recording `source`; resolves once it has carried sound. `env` reaches the recorder. */
export function recordMicrophone(source, env = {}) {
  const rec = spawn("parec", [`--device=${source}`, "--raw", "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=10"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  const chunks = [];
  let length = 0;
  let errors = "";
  // The earliest the first sample can have been carried, by every chunk's arrival: a chunk that
  // arrived late (the recorder was kept waiting) moves nothing.
  let origin = Infinity;
  rec.stdout.on("data", (chunk) => {
    const at = Date.now();
    chunks.push(chunk);
    length += chunk.length;
    origin = Math.min(origin, at - length / 2 / RATE);
  });
  rec.stderr.on("data", (d) => (errors += d));
  const samples = () => {
    const bytes = Buffer.concat(chunks);
    const n = Math.floor(bytes.length / 2);
    const out = new Float32Array(n);
    for (let i = 0; i < n; i++) out[i] = bytes.readInt16LE(i * 2) / 32768;
    return out;
  };
  const recording = {
    /**
     * Where the first `lengthMs` of `samples` (48 kHz) come from in what the microphone said,
     * looked for from `beforeMs` before the wall-clock time `at` to `afterMs` after it: ms after
     * `at` (negative: before it) and the contours' correlation there.
     */
    place(heard, at, { lengthMs = 500, beforeMs = 2000, afterMs = 2000 } = {}) {
      const said = samples();
      const now = Math.round((at - origin) * RATE);
      const from = Math.max(0, now - beforeMs * RATE);
      const to = Math.min(said.length, now + (afterMs + lengthMs) * RATE);
      if (to - from < lengthMs * RATE) throw new Error(`the microphone's recording does not reach ${at - origin} ms`);
      const best = bestContourPlace(heard, said.subarray(from, to), Math.min(heard.length, lengthMs * RATE));
      return { ms: (from + best.offset - now) / RATE, r: best.r };
    },
    /** Milliseconds recorded so far. */
    get recordedMs() {
      return length / 2 / RATE;
    },
    stop() {
      rec.kill();
    },
  };
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = setInterval(() => {
      if (chunks.some((c) => c.some((b) => b !== 0))) {
        clearInterval(poll);
        resolve(recording);
      } else if (rec.exitCode !== null || Date.now() - started > 10_000) {
        clearInterval(poll);
        rec.kill();
        reject(new Error(`${source} carried no sound: ${errors}`));
      }
    }, 50);
  });
}
