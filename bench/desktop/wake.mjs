// Where a capture graph's wake goes in the overlay's web view: a graph of its own in the
// overlay's page (the capture's context and "pcm-capture" worklet on the open microphone),
// woken in each of several ways after a silence, with the time from the wake to the
// context running again (its clock moving) and to the first frame posted, and where in the
// microphone's signal that frame's audio was said (a voice fixture that never repeats itself,
// placed by its level contour), beside the same for a graph that never slept. Then what keeping a capture running would cost the idle web process instead,
// by form: a bare running context, and a running capture graph with its gate closed, each at
// two latency hints, beside the overlay with no context of the probe's (the overlay's own
// microphone and the probe's stay open: their capture is most of that figure). See run.sh.
import { sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';
import { startOverlay, startRunServer } from '../../e2e/desktop/lib/pairing.mjs';
import { startVoiceMicrophone } from '../../e2e/desktop/lib/voiceMicrophone.mjs';
import { GST_WAKE_DEBUG, gstLog, wakeStages } from './gstWake.mjs';
import { children, cpuUse } from './proc.mjs';

const SMOKE = process.env.QV_BENCH_SMOKE === '1';
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? (SMOKE ? 1 : 5));
const GAP_MS = Number(process.env.QV_BENCH_GAP_MS ?? (SMOKE ? 500 : 11000));
const WINDOW_MS = Number(process.env.QV_BENCH_WINDOW_MS ?? (SMOKE ? 500 : 10000));
// The stretch of the first frames placed in the microphone's signal.
const PLACED_MS = 500;
const KINDS = (process.env.QV_BENCH_WAKES ?? 'fresh,old,running-fresh,running').split(',');
// The running forms whose idle cost is measured (none: the overlay alone), or none at all.
const FORMS = (process.env.QV_BENCH_FORMS ?? 'none,context,graph').split(',');
// QV_BENCH_GST_LOG=<file>: GStreamer's log of the web process goes there, and each wake's stages
// inside WebKit's audio output are read off it (see gstWake.mjs).
const GST_LOG = process.env.QV_BENCH_GST_LOG;
const asleepMs = (kind) => (kind.startsWith('running') ? Math.min(GAP_MS, 3000) : GAP_MS);

// A running form in the page (the probe's graph closed first): none, a context alone, or a
// capture graph (stream source into the worklet, gate closed), at a latency hint.
const FORM = (form, hint) => `(async () => {
  const p = window.__qvWake;
  if (p.ctx.state !== 'closed') await p.ctx.close();
  if (window.__qvForm) await window.__qvForm.close();
  window.__qvForm = null;
  if (${JSON.stringify(form)} === 'none') return 'no context';
  const ctx = new AudioContext({ sampleRate: 48000, latencyHint: ${JSON.stringify(hint)} });
  window.__qvForm = ctx;
  if (${JSON.stringify(form)} === 'graph') {
    await ctx.audioWorklet.addModule('/pcm-capture-worklet.js');
    const node = new AudioWorkletNode(ctx, 'pcm-capture', { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
    ctx.createMediaStreamSource(p.stream).connect(node);
  }
  await ctx.resume();
  return ctx.state + ', base latency ' + (ctx.baseLatency * 1000).toFixed(1) + ' ms';
})()`;

// The graph, built once in the page. `wake(kind)` opens the gate and wakes it; the log keeps
// what came after.
const SETUP = `(async () => {
  // The microphone unprocessed, as it was said: the voice's level contour places it.
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false,
    autoGainControl: false, channelCount: 1, sampleRate: 48000 } });
  const ctx = new AudioContext({ sampleRate: 48000 });
  await ctx.audioWorklet.addModule('/pcm-capture-worklet.js');
  const node = new AudioWorkletNode(ctx, 'pcm-capture', { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1 });
  const p = { ctx, node, stream, source: ctx.createMediaStreamSource(stream), frames: [], marks: {} };
  p.source.connect(node);
  node.port.onmessage = (e) => {
    if (!(e.data instanceof Int16Array)) return; // the gate's notes
    p.frames.push({ at: performance.now(), samples: p.frames.length < ${Math.ceil(PLACED_MS / 20)} ? Array.from(e.data) : null });
  };
  await ctx.resume();
  p.sleep = async (kind) => {
    node.port.postMessage({ transmitting: false });
    if (!kind.startsWith('running')) await ctx.suspend();
  };
  p.wake = (kind) => {
    p.frames = [];
    const t0 = performance.now();
    p.marks = { t0, wall: Date.now() };
    if (kind === 'fresh' || kind === 'running-fresh') {
      p.source.disconnect();
      p.source = ctx.createMediaStreamSource(stream);
      p.source.connect(node);
    }
    const clock = ctx.currentTime;
    const poll = () => {
      if (ctx.currentTime !== clock) p.marks.clock = performance.now() - t0;
      else if (performance.now() - t0 < 2000) setTimeout(poll, 1);
    };
    poll();
    if (ctx.state === 'suspended') ctx.resume().then(() => { p.marks.resumed = performance.now() - t0; });
    node.port.postMessage({ transmitting: true });
  };
  p.result = () => {
    const { t0 } = p.marks;
    const posted = p.frames[0];
    return { ...p.marks, posted: posted ? posted.at - t0 : null, count: p.frames.length,
      samples: p.frames.filter((f) => f.samples).flatMap((f) => f.samples) };
  };
  window.__qvWake = p;
  return ctx.state;
})()`;

// The voice lasts the whole of the wakes (each followed by about a second of frames).
const mic = await startVoiceMicrophone(Math.ceil(60 + (ROUNDS * KINDS.reduce((ms, kind) => ms + asleepMs(kind) + 2500, 0)) / 1000));
const server = await startRunServer();
const { host } = await startOverlay(server, GST_LOG ? { env: { GST_DEBUG: GST_WAKE_DEBUG, GST_DEBUG_FILE: GST_LOG, GST_DEBUG_NO_COLOR: '1' } } : {});
const log = GST_LOG ? gstLog(GST_LOG) : null;
try {
  const built = await host.settle(SETUP);
  if (!built.ok) throw new Error(`the probe graph: ${built.error}`);
  const results = Object.fromEntries(KINDS.map((k) => [k, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const kind of KINDS) {
      await host.settle(`window.__qvWake.sleep(${JSON.stringify(kind)})`);
      await sleep(asleepMs(kind));
      log?.mark();
      await host.eval(`window.__qvWake.wake(${JSON.stringify(kind)}), true`);
      await waitFor('the frames placed', () => host.eval(`window.__qvWake.frames.length > ${Math.ceil(PLACED_MS / 20)}`), { timeout: 5000, interval: 20 })
        .catch(() => {});
      const { samples, ...r } = await host.eval('window.__qvWake.result()');
      // Where the first frame's first sample was said, in ms after the wake: a source that
      // played out what it queued while asleep places its audio as far before the wake.
      const placed = samples.length ? mic.place(Float32Array.from(samples, (v) => v / 32768), r.wall, { lengthMs: PLACED_MS, beforeMs: asleepMs(kind) + 3000, afterMs: 1000 }) : null;
      results[kind].push({ ...r, said: placed?.ms ?? null, r: placed?.r ?? null, ...(log ? wakeStages(log.sinceMark()) : {}) });
      if (process.env.QV_BENCH_DETAIL) console.log(kind, JSON.stringify(results[kind].at(-1)));
    }
  }
  const med = (list, key) => {
    const v = list.map((r) => r[key]).filter((n) => typeof n === 'number').sort((a, b) => a - b);
    return v.length ? `${v[Math.floor(v.length / 2)].toFixed(1)} (${v[0].toFixed(0)}..${v.at(-1).toFixed(0)})` : '-';
  };
  console.log(`a capture graph woken in the overlay's page, ${ROUNDS} rounds, ${GAP_MS / 1000} s asleep ` +
    '(running: 3 s with the gate closed, never asleep); ms from the wake (the gate opened with it), median (range); ' +
    `the first frame's audio was said at "said" ms after the wake (placed by its first ${PLACED_MS} ms, contour correlation r)`);
  console.log('  wake                 clock moves        resume resolved    first frame        said               r');
  for (const kind of KINDS) {
    const r = results[kind];
    console.log(`  ${kind.padEnd(20)} ${med(r, 'clock').padEnd(18)} ${med(r, 'resumed').padEnd(18)} ${med(r, 'posted').padEnd(18)} ${med(r, 'said').padEnd(18)} ${r.map((x) => x.r?.toFixed(2) ?? '-').join(',')}`);
  }

  if (log) {
    console.log('  inside WebKit\'s audio output (GStreamer\'s log), ms after its pipeline was asked to play: the sink\'s stream made, ' +
      'its ring buffer started, the second render quantum at the sink; the ring buffer\'s length and the sink\'s latency');
    for (const kind of KINDS.filter((k) => results[k].some((r) => typeof r.made === 'number'))) {
      const r = results[kind];
      console.log(`  ${kind.padEnd(20)} ${med(r, 'made').padEnd(18)} ${med(r, 'started').padEnd(18)} ${med(r, 'second').padEnd(18)} ${med(r, 'bufferMs').padEnd(18)} ${med(r, 'latencyMs')}`);
    }
  }

  const web = children(host.proc.pid, 'WebKitWebProcess')[0];
  const forms = [['none', null], ['context', 'interactive'], ['context', 'playback'], ['graph', 'interactive'], ['graph', 'playback']]
    .filter(([form]) => FORMS.includes(form));
  const costs = new Map();
  const states = new Map();
  for (let round = 0; round < ROUNDS; round++) {
    for (const [form, hint] of forms) {
      const key = hint ? `${form}, latency hint "${hint}"` : 'the overlay alone';
      const made = await host.settle(FORM(form, hint ?? 'interactive'));
      states.set(key, made.ok ? made.value : made.error);
      await sleep(SMOKE ? 200 : 2000);
      const use = await cpuUse(web, WINDOW_MS);
      costs.set(key, [...(costs.get(key) ?? []), use.percent]);
      if (process.env.QV_BENCH_DETAIL) console.log(key, use.threads.slice(0, 5).map(([t, v]) => `${t} ${v.toFixed(2)} ms/s`).join(', '));
    }
  }
  if (forms.length) console.log(`the web process idle, the overlay's capture asleep, beside a running form kept by the probe; ${ROUNDS} rounds of ${WINDOW_MS / 1000} s, % of a core, median (range)`);
  for (const [key, list] of costs) {
    list.sort((a, b) => a - b);
    console.log(`  ${key.padEnd(40)} ${list[Math.floor(list.length / 2)].toFixed(2).padStart(6)} (${list[0].toFixed(2)}..${list.at(-1).toFixed(2)})   ${states.get(key)}`);
  }
} finally {
  await host.stop();
  server.stop();
  mic.stop();
}
