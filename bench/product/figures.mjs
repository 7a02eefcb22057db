// Prints the product's figures; see run.sh.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../e2e/browser/support/browser.mjs';
import { speak } from '../../e2e/browser/support/fixtures.mjs';
import { bestLag, levelGrid } from '../../e2e/browser/support/signal.mjs';
import { Radio } from '../../e2e/browser/support/product.mjs';
import { pairWeb, startCommunity } from './community.mjs';
import { median, readStages, stageTaps, tickSlack, transmissionStages } from './stages.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const root = fileURLToPath(new URL('../..', import.meta.url));
// QV_BENCH_WEB_ROOT measures another build of the front end (a before and after).
const webRoot = process.env.QV_BENCH_WEB_ROOT ?? join(root, 'web/dist');
// QV_BENCH_SMOKE=1: one transmission and one idle second, only to show that the bench runs.
const smoke = process.env.QV_BENCH_SMOKE === '1';
const IDLE_MS = smoke ? 1000 : 20000;

// --- two web-mode radios through the dispatch server ---
const { server, key } = await startCommunity(webRoot);
const fixtures = join(root, 'e2e/out/fixtures');
const browser = await launchBrowser({ micFile: speak(fixtures, 'speech') });
try {
  const a = await Radio.open(browser, server.origin, 'A', { initScripts: [stageTaps] });
  const b = await Radio.open(browser, server.origin, 'B', { initScripts: [stageTaps] });
  await pairWeb(a, server.origin, key);
  await pairWeb(b, server.origin, key);

  const rounds = Number(process.env.QV_BENCH_ROUNDS ?? (smoke ? 1 : 9));
  const lags = [];
  const stages = [];
  const spans = [];
  // QV_BENCH_GAP_MS of silence before each press lets both radios' audio fall asleep first.
  const gapMs = Number(process.env.QV_BENCH_GAP_MS ?? 0);
  for (let round = 0; round < rounds; round++) {
    await sleep(gapMs);
    await a.down('Push to talk');
    await a.waitLcd(/TX/);
    const from = Date.now();
    await sleep(3000);
    const to = Date.now();
    spans.push([from, to + 1000]);
    await a.up();
    await sleep(1000);
    const input = levelGrid((await a.heard(from, to, 'in')).blocks, from, to);
    const output = levelGrid((await b.heard(from, to + 1000, 'out')).blocks, from, to + 1000);
    const { r, lag } = bestLag(input, output, 80);
    if (process.env.QV_BENCH_DETAIL) {
      const span = to - from;
      const early = levelGrid((await a.heard(from - span - 500, from - 500, 'in')).blocks, from - span - 500, from - 500);
      console.log(`contour r ${r.toFixed(3)} at ${lag * 10}; before ${bestLag(early, output, 80).r.toFixed(3)}; backwards ${bestLag(input.slice().reverse(), output, 80).r.toFixed(3)}`);
    }
    if (r > 0.5) lags.push(lag * 10);
    const stage = transmissionStages(await readStages(a.page), await readStages(b.page), from, to);
    if (stage) stages.push(stage);
    await b.waitLcd(/HOLD PTT TO TALK/);
  }
  if (process.env.QV_BENCH_DETAIL) for (const x of stages) console.log(JSON.stringify(x, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v)));
  const ticks = tickSlack((await readStages(b.page)).ticks, spans);
  const contexts = [...(await readStages(a.page)).contexts, ...(await readStages(b.page)).contexts];
  const m = (key) => median(stages.map((x) => x[key]));
  const f = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-').padStart(6);
  const latencies = (role) => {
    const c = contexts.find((x) => x.role === role);
    return c ? `base ${(c.base * 1000).toFixed(1)} ms, output ${(c.output * 1000).toFixed(1)} ms` : 'not seen';
  };
  console.log(`mouth to ear through the product, two web-mode radios in Chromium through the dispatch server, ${stages.length} of ${rounds} transmissions stamped, ` +
    `${gapMs} ms of silence before each (load average ${(await import('node:os')).loadavg()[0].toFixed(2)})`);
  console.log('  stage                                            median     min     max   fixed by the radio\'s design');
  const rows = [
    ['capture: gate open to first frame on main', 'capture', '20 (one frame)'],
    ['encode and send', 'encode', '-'],
    ['network and server (median of all frames)', 'network', '-'],
    ['jitter wait (first frame)', 'jitter', '60 (initial target) + tick'],
    ['  of which the wait for the 20 ms tick', 'tickWait', 'uniform 0..20, mean 10'],
    ['scheduling lead (start after audio clock)', 'lead', '20 (start offset)'],
    ['output (audio clock to presentation)', 'output', 'none (the device)'],
    ['= first frame, gate to presentation', 'firstDelay', ''],
    ['gaps between buffers (a queue run dry)', 'gaps', '0'],
    ['capture clock behind the wall clock, by the end', 'captureSlip', '0'],
    ['output clock behind the wall clock, by the end', 'outputSlip', '0'],
    ['mouth to ear: mean over the frames', 'meanDelay', ''],
  ];
  for (const [name, key, fixed] of rows) {
    const v = stages.map((x) => x[key]);
    console.log(`  ${name.padEnd(47)} ${f(m(key))}  ${f(Math.min(...v))}  ${f(Math.max(...v))}   ${fixed}`);
  }
  const outputMs = m('output');
  const floor = 20 + 60 + 10 + 20;
  console.log(`  floor of the fixed parameters: 20 frame + 60 target + 10 mean tick wait + 20 start offset = ${floor} ms; ` +
    `with this run's output ${outputMs.toFixed(1)} ms, encode and network: ${(floor + outputMs + m('encode') + m('network')).toFixed(1)} ms`);
  console.log(`  mouth to ear, median of the transmissions' means: ${m('meanDelay').toFixed(1)} ms, ${(m('meanDelay') - floor - outputMs).toFixed(1)} ms above the floor plus output ` +
    `(first frames: ${(m('firstDelay') - floor - outputMs).toFixed(1)} ms above); goal: within 15, and under 150`);
  console.log(`  player's audio context: ${latencies('player')}; capture's: ${latencies('capture')}`);
  console.log(`  20 ms tick interval while receiving: median ${ticks.median.toFixed(1)} ms, p99 ${ticks.p99.toFixed(1)} ms, worst ${ticks.worst.toFixed(1)} ms`);
  console.log(`  check, graph to graph by the level contours (microphone source on A to B's output, 10 ms grid on the audio clocks, ${lags.length} of ${rounds} matched): ` +
    `median ${median(lags)} ms (each ${lags.join(', ')} ms); stamped first frames without the output: ${median(stages.map((x) => x.firstDelay - x.output)).toFixed(1)} ms`);

  // Idle CPU of a tuned radio page: every Chromium process of the browser.
  const cdp = await browser.newBrowserCDPSession();
  const cpu = async () => (await cdp.send('SystemInfo.getProcessInfo')).processInfo.reduce((s, p) => s + p.cpuTime, 0);
  await b.close();
  await sleep(2000);
  const before = await cpu();
  await sleep(IDLE_MS);
  const used = (await cpu()) - before;
  console.log(`idle CPU of one tuned radio page (all browser processes, ${IDLE_MS / 1000} s): ${((used / (IDLE_MS / 1000)) * 100).toFixed(1)} % of one core`);
  await a.close();
} finally {
  await browser.close();
  await server.stop();
}
