// Receiving in parts: each part of what the overlay does while it receives (the radio's effect
// and limiter, two compressors, a 20 ms timer, a buffer source per frame with one buffer or a
// fresh one each, decoding, the hiss at gain 0, an open microphone, the whole player fed packets
// locally) added to the floor's page in MiniBrowser,
// the engine the overlay runs in, each on its own in the same desktop session; CPU of the web
// process by thread, against the floor alone. The page is bench/desktop/page, built by run.sh.
// See run.sh.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';
import { serveStatic } from '../../e2e/browser/support/static-server.mjs';
import { miniBrowser } from './miniBrowser.mjs';
import { cpuUse } from './proc.mjs';

const SMOKE = process.env.QV_BENCH_SMOKE === '1';
const WINDOW_MS = Number(process.env.QV_BENCH_WINDOW_MS ?? (SMOKE ? 1000 : 10000));
// QV_BENCH_SETTLE_MS: how long a part runs before its window (the decoder's compile settles after tens of seconds).
const SETTLE_MS = Number(process.env.QV_BENCH_SETTLE_MS ?? (SMOKE ? 500 : 4000));
// Rounds over all parts, each part's figures the median of its rounds.
const ROUNDS = SMOKE ? 1 : Number(process.env.QV_BENCH_ROUNDS ?? 2);
const PARTS = ['floor', 'effects', 'effects-full', 'compressors', 'timer', 'source-per-frame', 'fresh-buffers', 'decode', 'decode-call', 'memory-views', 'silent-noise', 'microphone', 'player'];
// QV_BENCH_PARTS (a comma list) measures those parts alone beside the floor.
const CHOSEN = process.env.QV_BENCH_PARTS ? ['floor', ...process.env.QV_BENCH_PARTS.split(',')] : PARTS;
const page = fileURLToPath(new URL('../../build/bench-desktop/page', import.meta.url));

// ms per second by thread name (threads of one name summed), and the total.
async function measure(part, origin) {
  const mb = await miniBrowser(`${origin}/receive.html?part=${part}`);
  try {
    // The microphone's page waits on MiniBrowser's question until its Yes is clicked.
    const shown = () => {
      const t = mb.title();
      if (/qv-bench \S+ (running|fails)/.test(t)) return t;
      if (part === 'microphone') {
        try {
          mb.allowUserMedia();
        } catch {
          // no window yet
        }
      }
      return null;
    };
    const title = await waitFor(`the ${part} page`, shown, { timeout: 20000, interval: 500 })
      .catch(() => mb.title());
    await sleep(SETTLE_MS);
    const use = await cpuUse(mb.web, WINDOW_MS);
    const byName = new Map();
    for (const [name, ms] of use.threads) byName.set(name, (byName.get(name) ?? 0) + ms);
    return { title, total: use.percent * 10, byName };
  } finally {
    await mb.stop();
    await sleep(500);
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const server = await serveStatic(page);
const runs = new Map(CHOSEN.map((p) => [p, []]));
try {
  for (let round = 0; round < ROUNDS; round++) for (const part of CHOSEN) runs.get(part).push(await measure(part, server.origin));
} finally {
  server.close();
}

const figures = new Map([...runs].map(([part, list]) => {
  const names = new Set(list.flatMap((r) => [...r.byName.keys()]));
  const byName = new Map([...names].map((n) => [n, median(list.map((r) => r.byName.get(n) ?? 0))]));
  return [part, { total: median(list.map((r) => r.total)), byName, titles: list.map((r) => r.title) }];
}));
const floor = figures.get('floor');
const f = (v) => v.toFixed(1).padStart(6);
console.log(`receiving in parts, MiniBrowser's web process, ${WINDOW_MS / 1000} s windows, median of ${ROUNDS} round(s); ms of CPU per second`);
console.log(`  part               total  ratio  over the floor by thread (the floor: ${f(floor.total).trim()} ms/s)`);
for (const [part, { total, byName, titles }] of figures) {
  const over = [...byName].map(([n, v]) => [n, v - (floor.byName.get(n) ?? 0)])
    .filter(([, d]) => Math.abs(d) >= 0.5).sort((a, b) => b[1] - a[1])
    .map(([n, d]) => `${n} ${d >= 0 ? '+' : ''}${d.toFixed(1)}`).join(', ');
  const failed = titles.filter((t) => !t.includes('running'));
  console.log(`  ${part.padEnd(17)} ${f(total)} ${(total / floor.total).toFixed(2).padStart(6)}  ${part === 'floor' ? '' : over}${failed.length ? ` [page: ${failed[0]}]` : ''}`);
}
const top = [...floor.byName].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, v]) => `${n} ${v.toFixed(1)}`).join(', ');
console.log(`  the floor by thread: ${top}`);
