// Where an audio context's wake goes inside WebKit's GStreamer output, read off GStreamer's own
// log of the web process: a suspended context's output pipeline is set back to playing, its
// PulseAudio sink makes a new stream (the suspend took the old one down), starts its ring buffer,
// and the first render quantum goes through; the next ones wait for the sink's latency to pass
// on the pipeline's clock. A silent graph (no output, as a capture graph) sends gap buffers, which
// the sink logs one by one, so their times show when the quanta come.
import { readFileSync, statSync } from 'node:fs';

/** The GStreamer debug categories and levels whose lines `wakeStages` reads. */
export const GST_WAKE_DEBUG = 'webkitaudiodestination:5,pulse:4,audiobasesink:5,ringbuffer:5';

const STAMP = /^(\d+):(\d+):(\d+\.\d+)/;
// The first h:mm:ss.fraction time in `text` (a log line's own stamp leads it), in ms.
const clockMs = (text) => {
  const [, h, m, s] = /(\d+):(\d+):(\d+\.\d+)/.exec(text);
  return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000;
};

/** The log from `file`, read from where `mark()` was taken. */
export function gstLog(file) {
  let from = 0;
  return {
    mark() {
      from = statSync(file).size;
    },
    sinceMark() {
      return readFileSync(file, 'utf8').slice(from);
    },
  };
}

/**
 * The stages of the first output start in `text`, in ms after the pipeline was asked to play:
 * `made` (the sink's stream made), `started` (its ring buffer started), `second` (the second
 * quantum at the sink); and the ring buffer's length and the sink's latency, in ms. Null without
 * a start. Other pipelines may log meanwhile: only the lines of the started pipeline's sink and
 * of its ring buffer count (the first of each that the starting thread names after the start).
 */
export function wakeStages(text) {
  const lines = text.split('\n').filter((line) => STAMP.test(line)).map((line) => ({ ms: clockMs(line), thread: line.split(/\s+/)[2], line }));
  const start = lines.findIndex(({ line }) => line.includes('Starting audio rendering'));
  if (start < 0) return null;
  const after = lines.slice(start);
  const t0 = after[0].ms;
  // The first element name that `thread` logs from `from` on.
  const firstNamed = (from, thread, pattern) => {
    const found = after.slice(from).find((l) => l.thread === thread && pattern.test(l.line));
    return found ? pattern.exec(found.line)[1] : null;
  };
  const sink = firstNamed(0, after[0].thread, /<(\S+-actual-sink-\w+)>/);
  // The sink names its ring buffer in the lines that follow its acquiring on the same thread.
  const acquiring = after.findIndex(({ line }) => sink !== null && line.includes(`<${sink}> acquire ringbuffer`));
  const ring = acquiring < 0 ? null : firstNamed(acquiring, after[acquiring].thread, /<(\S*ringbuffer\d+)>/);
  const of = (name, pattern) => after.filter(({ line }) => name !== null && line.includes(`<${name}>`) && pattern.test(line));
  const since = (found) => (found.length ? found[0].ms - t0 : null);
  const acquired = of(ring, /acquired device/);
  const buffer = acquired.length ? after.find(({ ms, line }) => ms >= acquired[0].ms && /buffer time: \d+ usec/.test(line)) : undefined;
  const latency = of(sink, /our min latency: /)[0];
  const renders = of(sink, /gst_audio_base_sink_render:/);
  return {
    made: since(acquired),
    started: since(of(ring, /starting ringbuffer/)),
    second: renders.length > 1 ? renders[1].ms - t0 : null,
    bufferMs: buffer ? Number(/buffer time: (\d+) usec/.exec(buffer.line)[1]) / 1000 : null,
    latencyMs: latency ? clockMs(latency.line.split('our min latency: ')[1]) : null,
  };
}
