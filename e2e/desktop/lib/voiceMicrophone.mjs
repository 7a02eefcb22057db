// A microphone whose signal moves, in the desktop session's PulseAudio: a null sink that is
// played a non-repeating voice fixture, behind a remap source that is the default microphone
// while it runs (WebKit lists no sink's monitor as a microphone). What a capture took in can be
// placed in the fixture, and so in time: how far after (or before) a given moment the
// microphone was carrying it.
//
//   const mic = await startVoiceMicrophone(60); // before the web view opens the default microphone
//   const { ms, r } = mic.place(samples, at); // where `samples` were said, in ms after the time `at`
//   mic.stop();                               // the session's own microphone the default again
import { tmpdir } from 'node:os';
import { readWav, speak, voiceFile } from '../../browser/support/fixtures.mjs';
import { bestContourPlace } from '../../browser/support/signal.mjs';
import { x } from './host.mjs';
import { spawn } from 'node:child_process';

const SINK = 'qv_voice_sink';
const SOURCE = 'qv_voice';
const SESSION_MIC = 'qv_sine';
const RATE = 48;

// The microphone's null sink and remap source, the default microphone from now on.
function loadMicrophone() {
  const sink = x('pactl', ['load-module', 'module-null-sink', `sink_name=${SINK}`, 'rate=48000', 'channels=1']).trim();
  const source = x('pactl', ['load-module', 'module-remap-source', `master=${SINK}.monitor`, `source_name=${SOURCE}`]).trim();
  x('pactl', ['set-default-source', SOURCE]);
  return () => {
    x('pactl', ['set-default-source', SESSION_MIC]);
    x('pactl', ['unload-module', source]);
    x('pactl', ['unload-module', sink]);
  };
}

/**
 * A microphone that is silent until told to say a word (`text`, spoken at about 12 dB below
 * full scale): `say()` plays it once, `stop()` makes the session's own microphone the default
 * again.
 */
export function startWordMicrophone(text = 'Hello') {
  const file = speak(tmpdir(), 'qv-word-microphone', text, -12);
  const unload = loadMicrophone();
  const players = [];
  return {
    say() {
      players.push(spawn('paplay', [`--device=${SINK}`, '--latency-msec=20', file], { stdio: 'ignore' }));
    },
    stop() {
      players.forEach((p) => p.kill());
      unload();
    },
  };
}

/** Plays a voice fixture `seconds` long once into the microphone, from its start. */
export async function startVoiceMicrophone(seconds) {
  const file = voiceFile(tmpdir(), 'qv-voice-microphone', seconds);
  const voice = readWav(file);
  const unload = loadMicrophone();
  const player = spawn('paplay', [`--device=${SINK}`, '--latency-msec=20', file], { stdio: 'ignore' });
  const spawned = Date.now();
  // The player takes a while to start, so the microphone's clock is read off the microphone:
  // half a second recorded from it, placed in the fixture, was said about when it arrived.
  const heard = await record(SOURCE, 500);
  const early = place(voice, heard.samples, 0, Math.min(voice.length, (heard.at - spawned + 1000) * RATE), 500);
  const startedAt = heard.at - (early.offset + heard.samples.length) / RATE;
  if (early.r < 0.9) throw new Error(`the voice microphone carries no voice (best ${early.r.toFixed(2)})`);
  return {
    voice,
    startedAt,
    /**
     * Where the first `lengthMs` of `samples` (48 kHz) come from in the microphone's signal,
     * looked for from `beforeMs` before the wall-clock time `at` to `afterMs` after it: ms after
     * `at` (negative: before it) and the contours' correlation there.
     */
    place(samples, at, { lengthMs = 500, beforeMs = 2000, afterMs = 2000 } = {}) {
      const now = Math.round((at - startedAt) * RATE);
      const from = Math.max(0, now - beforeMs * RATE);
      const to = Math.min(voice.length, now + (afterMs + lengthMs) * RATE);
      const best = place(voice, samples, from, to, lengthMs);
      return { ms: (best.offset - now) / RATE, r: best.r };
    },
    stop() {
      player.kill();
      unload();
    },
  };
}

// Where in voice[from, to) the first `lengthMs` of `samples` come from: its offset and r.
function place(voice, samples, from, to, lengthMs) {
  const best = bestContourPlace(samples, voice.subarray(from, to), Math.min(samples.length, lengthMs * RATE));
  return { offset: from + best.offset, r: best.r };
}

// Records `ms` from a source once it carries sound: its samples and when the last arrived.
function record(source, ms) {
  return new Promise((done, fail) => {
    const rec = spawn('parec', [`--device=${source}`, '--raw', '--format=s16le', '--rate=48000', '--channels=1', '--latency-msec=10'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    let taken = 0;
    let sound = false;
    rec.stdout.on('data', (d) => {
      if (!sound) sound = d.some((b, i) => i % 2 === 1 && b !== 0 && b !== 0xff);
      if (!sound) return;
      chunks.push(d);
      taken += d.length;
      if (taken >= ms * RATE * 2) {
        const at = Date.now();
        rec.kill();
        const bytes = Buffer.concat(chunks);
        const samples = new Float32Array(Math.floor(bytes.length / 2));
        for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(i * 2) / 32768;
        done({ samples, at });
      }
    });
    rec.on('error', fail);
    setTimeout(() => { if (!sound) { rec.kill(); fail(new Error(`${source} stayed silent`)); } }, 10000);
  });
}
