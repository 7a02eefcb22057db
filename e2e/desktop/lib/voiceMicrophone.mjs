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
import { tmpdir } from 'node:os';
import { voiceFile } from '../../browser/support/fixtures.mjs';
import { recordMicrophone } from '../../browser/support/micRecording.mjs';
import { x } from './host.mjs';
import { spawn } from 'node:child_process';

const SINK = 'qv_voice_sink';
const SOURCE = 'qv_voice';
const SESSION_MIC = 'qv_sine';

/** Plays a voice fixture `seconds` long once into the microphone, from its start. */
export async function startVoiceMicrophone(seconds) {
  const file = voiceFile(tmpdir(), 'qv-voice-microphone', seconds);
  const sink = x('pactl', ['load-module', 'module-null-sink', `sink_name=${SINK}`, 'rate=48000', 'channels=1']).trim();
  const source = x('pactl', ['load-module', 'module-remap-source', `master=${SINK}.monitor`, `source_name=${SOURCE}`]).trim();
  x('pactl', ['set-default-source', SOURCE]);
  const player = spawn('paplay', [`--device=${SINK}`, '--latency-msec=20', file], { stdio: 'ignore' });
  const stop = () => {
    player.kill();
    x('pactl', ['set-default-source', SESSION_MIC]);
    x('pactl', ['unload-module', source]);
    x('pactl', ['unload-module', sink]);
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
    place: (samples, at, options) => recording.place(samples, at, options),
    stop() {
      recording.stop();
      stop();
    },
  };
}
