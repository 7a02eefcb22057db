// A microphone whose signal moves, in the desktop session's PulseAudio: a null sink that is
// played a non-repeating voice fixture, behind a remap source that is the default microphone
// while it runs (WebKit lists no sink's monitor as a microphone). The microphone itself is
// recorded all along, so what a capture took in can be placed in time: how far after (or
// before) a given moment the microphone was carrying it (the file player's own clock falls
// behind on a busy machine; the recording does not).
//
//   const mic = await startVoiceMicrophone(60); // before the web view opens the default microphone
//   const { ms, r } = mic.place(samples, at); // where `samples` were said, in ms after the time `at`
//   mic.stop();                               // the session's own microphone the default again
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { speak, voiceFile } from '../../browser/support/fixtures.mjs';
import { recordMicrophone } from '../../browser/support/micRecording.mjs';
import { x } from './host.mjs';
import { spawn } from 'node:child_process';

const SINK = 'qv_voice_sink';
const SOURCE = 'qv_voice';
const SESSION_MIC = 'qv_sine';

// A directory of the microphone's own for its sound file. The player reads the file as it plays
// it, so a file of a shared name that another run's microphone writes anew (a test or bench
// beside this one) ends this one's voice early: every later capture then takes in silence.
function ownDirectory() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-voice-microphone-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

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
  const own = ownDirectory();
  const file = speak(own.dir, 'qv-word-microphone', text, -12);
  const unload = loadMicrophone();
  const players = [];
  return {
    say() {
      players.push(spawn('paplay', [`--device=${SINK}`, '--latency-msec=20', file], { stdio: 'ignore' }));
    },
    stop() {
      players.forEach((p) => p.kill());
      unload();
      own.remove();
    },
  };
}

/**
 * Plays a voice fixture `seconds` long once into the microphone, from its start. `endedAt` is
 * the wall-clock time at which the voice ended before `stop()` (its player done or gone), or
 * null while it speaks: from then on the microphone carries silence.
 */
export async function startVoiceMicrophone(seconds) {
  const own = ownDirectory();
  const file = voiceFile(own.dir, 'qv-voice-microphone', seconds);
  const unload = loadMicrophone();
  const player = spawn('paplay', [`--device=${SINK}`, '--latency-msec=20', file], { stdio: 'ignore' });
  let endedAt = null;
  let stopped = false;
  player.on('exit', () => {
    if (!stopped) endedAt = Date.now();
  });
  const stop = () => {
    stopped = true;
    player.kill();
    unload();
    own.remove();
  };
  let recording;
  try {
    recording = await recordMicrophone(SOURCE);
  } catch (error) {
    stop();
    throw error;
  }
  return {
    /**
     * Where the first `lengthMs` of `samples` (48 kHz) come from in what the microphone said,
     * looked for from `beforeMs` before the wall-clock time `at` to `afterMs` after it: ms after
     * `at` (negative: before it) and the contours' correlation there.
     */
    place(samples, at, options) {
      // Silence there would be placed anywhere, with a poor correlation, rather than said to be so.
      if (endedAt !== null && endedAt < at) {
        throw new Error(`the microphone's voice ended ${((at - endedAt) / 1000).toFixed(1)} s before the moment placed against`);
      }
      return recording.place(samples, at, options);
    },
    get endedAt() {
      return endedAt;
    },
    stop() {
      recording.stop();
      stop();
    },
  };
}
