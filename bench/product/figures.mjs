// Prints the product's figures; see run.sh.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../../e2e/browser/support/browser.mjs';
import { admin, startDispatch } from '../../e2e/browser/support/dispatch.mjs';
import { speak } from '../../e2e/browser/support/fixtures.mjs';
import { freshCode, Radio } from '../../e2e/browser/support/product.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const root = fileURLToPath(new URL('../..', import.meta.url));
const webRoot = join(root, 'web/dist');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function approve(origin, code, key) {
  const res = await fetch(`${origin}/radio/pair`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ code, key }).toString(),
  });
  if (res.status !== 200) throw new Error(`approval answered ${res.status}`);
}

async function pairWeb(radio, origin, key) {
  await approve(origin, await freshCode(radio), key);
  await radio.waitLcd(/SETUP/, 30000);
  await radio.press('Back');
  await radio.waitLcd(/PRESS \S+ TO TALK/, 20000);
}

// The level of each recorded block (dB, floored at -60) on a 10 ms grid of the wall clock.
function grid(blocks, from, to) {
  const out = new Float64Array(Math.ceil((to - from) / 10)).fill(-60);
  for (const [at, samples] of blocks) {
    let sum = 0;
    for (const x of samples) sum += x * x;
    const i = Math.floor((at - from) / 10);
    if (i >= 0 && i < out.length) out[i] = Math.max(-60, 10 * Math.log10(sum / samples.length + 1e-12));
  }
  return out;
}

function bestLag(input, output, maxLag) {
  let best = { r: -1, lag: 0 };
  for (let lag = 0; lag <= maxLag; lag++) {
    const n = Math.min(input.length, output.length - lag);
    let ma = 0, mb = 0;
    for (let i = 0; i < n; i++) { ma += input[i]; mb += output[i + lag]; }
    ma /= n; mb /= n;
    let ab = 0, aa = 0, bb = 0;
    for (let i = 0; i < n; i++) {
      const a = input[i] - ma, b = output[i + lag] - mb;
      ab += a * b; aa += a * a; bb += b * b;
    }
    const r = aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
    if (r > best.r) best = { r, lag };
  }
  return best;
}

// --- two web-mode radios through the dispatch server ---
const server = await startDispatch({ webRoot });
await admin(server.dataDir, 'community-add', 'qv', 'Quenvale Bench');
await admin(server.dataDir, 'department-add', 'qv', 'LEO', 'Law Enforcement');
await admin(server.dataDir, 'channel-add', 'qv', '106900', 'LEO RTO');
const key = /key: (\S+)/.exec(await admin(server.dataDir, 'unit-add', 'qv', '1A-12', '--departments', 'LEO'))[1];
const fixtures = join(root, 'e2e/out/fixtures');
const browser = await launchBrowser({ micFile: speak(fixtures, 'speech') });
try {
  const a = await Radio.open(browser, server.origin, 'A');
  const b = await Radio.open(browser, server.origin, 'B');
  await pairWeb(a, server.origin, key);
  await pairWeb(b, server.origin, key);

  const lags = [];
  for (let round = 0; round < 3; round++) {
    await a.down('Push to talk');
    await a.waitLcd(/TX/);
    const from = Date.now();
    await sleep(4000);
    const to = Date.now();
    await a.up();
    await sleep(1000);
    const input = grid((await a.heard(from, to, 'in')).blocks, from, to);
    const output = grid((await b.heard(from, to + 1000, 'out')).blocks, from, to + 1000);
    const { r, lag } = bestLag(input, output, 80);
    if (r > 0.5) lags.push(lag * 10);
    await b.waitLcd(/PRESS/);
  }
  console.log(`mouth to ear through the product (microphone source on A to B's output, 10 ms grid, ${lags.length} of 3 transmissions matched): median ${median(lags)} ms (each ${lags.join(', ')} ms)`);

  // Idle CPU of a tuned radio page: every Chromium process of the browser over 20 s.
  const cdp = await browser.newBrowserCDPSession();
  const cpu = async () => (await cdp.send('SystemInfo.getProcessInfo')).processInfo.reduce((s, p) => s + p.cpuTime, 0);
  await b.close();
  await sleep(2000);
  const before = await cpu();
  await sleep(20000);
  const used = (await cpu()) - before;
  console.log(`idle CPU of one tuned radio page (all browser processes, 20 s): ${((used / 20) * 100).toFixed(1)} % of one core`);
  await a.close();
} finally {
  await browser.close();
  await server.stop();
}
