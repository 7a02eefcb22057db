// What receiving one stream costs a web-mode radio in Chromium (the engine of the Windows build),
// against a Chromium page that plays one stream, measured in one run: a talker radio in a
// browser of its own sends speech through the dispatch server to a listening radio in a second
// browser, while a third browser plays a looped buffer of noise through an audio context of
// its own. Each browser's processes and threads are read from /proc over the same transmission,
// and the listener's again over a stretch between transmissions (its idle cost).
//   QV_BENCH_RECEIVE_MS (20000), QV_BENCH_IDLE_MS (20000); QV_BENCH_SMOKE=1: 2 s of each.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../e2e/browser/support/browser.mjs';
import { speak } from '../../e2e/browser/support/fixtures.mjs';
import { blockPopups, Radio } from '../../e2e/browser/support/product.mjs';
import { pairWeb, startCommunity } from './community.mjs';
import { readFileSync } from 'node:fs';
import { children, threadCpu } from '../desktop/proc.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const root = fileURLToPath(new URL('../..', import.meta.url));
const webRoot = process.env.QV_BENCH_WEB_ROOT ?? join(root, 'web/dist');
const smoke = process.env.QV_BENCH_SMOKE === '1';
const RECEIVE_MS = Number(process.env.QV_BENCH_RECEIVE_MS ?? (smoke ? 2000 : 20000));
const IDLE_MS = Number(process.env.QV_BENCH_IDLE_MS ?? (smoke ? 2000 : 20000));
// Past the time the radio's audio stays awake after its start and after a transmission.
const SETTLE_MS = smoke ? 1000 : 15000;

// A browser launched now, with the processes it started (all of them, as they are when read).
async function ownBrowser(options) {
  const before = new Set(children(process.pid, ''));
  const browser = await launchBrowser(options);
  const own = children(process.pid, '').filter((pid) => !before.has(pid));
  const tree = (pid) => [pid, ...children(pid, '').flatMap(tree)];
  return { browser, pids: () => own.flatMap(tree) };
}

// Chromium's kind of process, from its command line.
function kind(pid) {
  try {
    // A child rewrites its command line into one string.
    const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const type = /--type=(\S+)/.exec(cmd)?.[1];
    const sub = /--utility-sub-type=(\S+)/.exec(cmd)?.[1].replace(/^.*\./, '');
    return type ? (sub ? `${type} ${sub}` : type) : 'browser';
  } catch {
    return 'ended';
  }
}

// Every thread of a set of processes, by process kind and thread name, in ns.
function readTree(pids) {
  const out = new Map();
  for (const pid of pids) {
    const k = kind(pid);
    for (const [thread, ns] of threadCpu(pid)) out.set(`${pid} ${k}\t${thread}`, ns);
  }
  return out;
}

// What a set of processes used between two readings, as percent of one core: in all, by
// process kind, and by thread name (kind and name; threads of one name summed).
function used(before, after, ms) {
  const byKind = new Map();
  const byThread = new Map();
  let all = 0;
  for (const [key, ns] of after) {
    const d = (ns - (before.get(key) ?? 0)) / 1e6 / ms * 100;
    const [proc, thread] = key.split('\t');
    const k = proc.replace(/^\d+ /, '');
    const name = `${k}: ${thread.replace(/^\d+ /, '')}`;
    all += d;
    byKind.set(k, (byKind.get(k) ?? 0) + d);
    byThread.set(name, (byThread.get(name) ?? 0) + d);
  }
  return { all, byKind, byThread };
}

// One stream played by a page: a looped buffer of noise through an audio context.
const PLAYS_ONE_STREAM = `
  const ctx = new AudioContext({ sampleRate: 48000 });
  const buffer = ctx.createBuffer(1, 48000, 48000);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < data.length; i++) data[i] = (Math.random() * 2 - 1) * 0.1;
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.loop = true;
  source.connect(ctx.destination);
  source.start();
  window.playing = ctx.resume().then(() => ctx.state);`;

const { server, key } = await startCommunity(webRoot);
const fixtures = join(root, 'e2e/out/fixtures');
const talker = await ownBrowser({ micFile: speak(fixtures, 'speech') });
const listener = await ownBrowser({});
const reference = await ownBrowser({});
try {
  // Without the harness's recording of what the pages play and take in: the reference page has
  // none, and a recording costs the page's main thread every block. The pairing is approved
  // here, so the approval page that the radio would open beside itself (whose countdown redraws
  // it several times a second) is blocked.
  const open = (browser, name) => Radio.open(browser, server.origin, name, { taps: false, initScripts: [blockPopups] });
  const a = await open(talker.browser, 'A');
  const b = await open(listener.browser, 'B');
  await pairWeb(a, server.origin, key);
  await pairWeb(b, server.origin, key);
  const page = await reference.browser.newPage();
  await page.evaluate(PLAYS_ONE_STREAM);
  const state = await page.evaluate(() => window.playing);
  if (state !== 'running') throw new Error(`the reference page's audio is ${state}`);

  // Receiving, by a radio at rest: the listener's audio has had the time to fall asleep since it
  // started (a radio that has just started, or just talked, keeps its capture awake a while).
  // From once the listener hears until the same span later, both browsers read together.
  await sleep(SETTLE_MS);
  await a.down('Push to talk');
  await b.waitLcd(/RX/);
  await sleep(1000);
  const start = { b: readTree(listener.pids()), r: readTree(reference.pids()), at: performance.now() };
  await sleep(RECEIVE_MS);
  const end = { b: readTree(listener.pids()), r: readTree(reference.pids()), at: performance.now() };
  await a.up();
  const spanMs = end.at - start.at;
  const rx = used(start.b, end.b, spanMs);
  const ref = used(start.r, end.r, spanMs);

  // Between transmissions: the listener alone, after its audio has had the time to fall asleep.
  await page.close();
  await b.waitLcd(/HOLD PTT TO TALK/);
  await sleep(SETTLE_MS);
  const idleFrom = { b: readTree(listener.pids()), at: performance.now() };
  await sleep(IDLE_MS);
  const idle = used(idleFrom.b, readTree(listener.pids()), performance.now() - idleFrom.at);

  const pct = (v) => `${v.toFixed(2).padStart(7)} %`;
  console.log(`receiving one stream in Debian's Chromium, ${(spanMs / 1000).toFixed(1)} s, percent of one core (load average ${(await import('node:os')).loadavg()[0].toFixed(2)})`);
  console.log(`  web-mode radio receiving: ${pct(rx.all)}; a page playing one stream: ${pct(ref.all)}; ratio ${(rx.all / ref.all).toFixed(2)} (goal: at most 2)`);
  console.log('  by process                                        radio  one stream');
  for (const k of new Set([...rx.byKind.keys(), ...ref.byKind.keys()])) {
    console.log(`    ${k.padEnd(44)} ${pct(rx.byKind.get(k) ?? 0)} ${pct(ref.byKind.get(k) ?? 0)}`);
  }
  console.log('  by thread (over 0.1 % in either)');
  const threads = [...new Set([...rx.byThread.keys(), ...ref.byThread.keys()])]
    .map((t) => [t, rx.byThread.get(t) ?? 0, ref.byThread.get(t) ?? 0])
    .filter(([, x, y]) => x > 0.1 || y > 0.1)
    .sort((p, q) => q[1] + q[2] - p[1] - p[2]);
  for (const [t, x, y] of threads) console.log(`    ${t.slice(0, 44).padEnd(44)} ${pct(x)} ${pct(y)}`);
  console.log(`  web-mode radio between transmissions (${(IDLE_MS / 1000).toFixed(0)} s, ${SETTLE_MS / 1000} s after the last): ${pct(idle.all)} (goal: under 1 %)`);
  for (const [t, x] of [...idle.byThread].filter(([, v]) => v > 0.05).sort((p, q) => q[1] - p[1])) {
    console.log(`    ${t.slice(0, 44).padEnd(44)} ${pct(x)}`);
  }
} finally {
  await talker.browser.close();
  await listener.browser.close();
  await reference.browser.close();
  await server.stop();
}
