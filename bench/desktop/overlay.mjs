// What the overlay costs beside its floors, in one run on one desktop session: the overlay's web
// process paired and tuned on a silent channel, then receiving one stream (a web-mode radio in
// Chromium talking on the same channel), against MiniBrowser, the same engine, with a bare page
// (no audio running) and with a bare page playing one stream; resident memory of both web
// processes and of the two UI processes, in parts; and the time from the talk key going down
// to the overlay's first audio frame on its socket. See run.sh.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, waitFor, x } from '../../e2e/desktop/lib/host.mjs';
import { approve, lcd, pairOverlay, startOverlay, startRunServer } from '../../e2e/desktop/lib/pairing.mjs';
import { launchBrowser } from '../../e2e/browser/support/browser.mjs';
import { pairingCode, Radio } from '../../e2e/browser/support/product.mjs';
import { miniBrowser } from './miniBrowser.mjs';
import { audioStreams } from './audioStreams.mjs';
import { children, cpuUse, memoryParts, pinTree, rssKiB } from './proc.mjs';

// QV_BENCH_SMOKE=1: one-second windows, short settling and one press of each kind after short
// silences, only to show that the bench runs (its figures then mean nothing).
const SMOKE = process.env.QV_BENCH_SMOKE === '1';
const WINDOW_MS = Number(process.env.QV_BENCH_WINDOW_MS ?? (SMOKE ? 1000 : 20000));
const SETTLE_MS = SMOKE ? 500 : 5000;
// QV_BENCH_PRESSES=0 leaves the talk-key presses out (to measure receiving alone).
// QV_BENCH_RX_SETTLE_MS: how long the overlay receives before its window (the engine's compiler
// tiers the decoder up over the first tens of seconds of decoding; a longer wait leaves that out).
const RX_SETTLE_MS = Number(process.env.QV_BENCH_RX_SETTLE_MS ?? (SMOKE ? 500 : 2000));
const PRESSES = process.env.QV_BENCH_PRESSES !== '0';
const load = () => x('cut', ['-d', ' ', '-f', '1', '/proc/loadavg']).trim();
const mib = (kb) => (kb / 1024).toFixed(1);
const pct = (v) => `${v.toFixed(3)} %`;

const pages = mkdtempSync(join(tmpdir(), 'qv-bench-pages-'));
writeFileSync(join(pages, 'bare.html'), '<!doctype html><title>bare</title><p>A bare page.</p>\n');
// One context at the player's options, playing a looped buffer of quiet noise to the output.
writeFileSync(join(pages, 'play.html'), `<!doctype html><title>play</title><p>A bare page playing one stream.</p>
<script>
const ctx = new AudioContext({ sampleRate: 48000, latencyHint: 0 });
const buffer = ctx.createBuffer(1, 96000, 48000);
const data = buffer.getChannelData(0);
for (let i = 0; i < data.length; i++) data[i] = (Math.random() * 2 - 1) * 0.05;
const source = ctx.createBufferSource();
source.buffer = buffer;
source.loop = true;
source.connect(ctx.destination);
source.start();
ctx.resume().then(() => setTimeout(() => { document.title = 'qv-bench context ' + ctx.state + ' at ' + ctx.currentTime.toFixed(2) + ' s'; }, 1000));
</script>
`);

// Resident memory in parts (MiB), the overlay's process beside its floor's, and the files
// that take most of it in each.
function partsTable(title, overlay, floor) {
  const names = [...new Set([...overlay.parts.keys(), ...floor.parts.keys()])].sort();
  console.log(`  ${title.padEnd(50)}   overlay      floor`);
  for (const n of names) console.log(`    ${n.padEnd(48)} ${mib(overlay.parts.get(n) ?? 0).padStart(9)}  ${mib(floor.parts.get(n) ?? 0).padStart(9)}`);
  const top = (m) => [...m.files].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([f, kb]) => `${f.split('/').pop()} ${mib(kb)}`).join(', ');
  console.log(`    largest files: overlay ${top(overlay)}; floor ${top(floor)}`);
}

// --- floors: MiniBrowser with a bare page, then playing one stream ---
const bare = await miniBrowser(`file://${join(pages, 'bare.html')}`);
await sleep(SETTLE_MS);
const bareCpu = (await cpuUse(bare.web, WINDOW_MS)).percent;
const bareWebKiB = rssKiB(bare.web);
const bareUiKiB = rssKiB(bare.proc.pid);
const bareLoad = load();
const bareParts = [memoryParts(bare.web), memoryParts(bare.proc.pid)];
await bare.stop();
await sleep(1000);

const play = await miniBrowser(`file://${join(pages, 'play.html')}`);
await sleep(SETTLE_MS);
const playUse = await cpuUse(play.web, WINDOW_MS);
const playAudio = audioStreams(play.web);
const playCpu = playUse.percent;
const playState = play.title();
const playLoad = load();
await play.stop();
await sleep(1000);

// --- the overlay, paired and tuned ---
const server = await startRunServer();
const { host, code } = await startOverlay(server);
let browser;
try {
  await pairOverlay(server, host, code);
  const web = children(host.proc.pid, 'WebKitWebProcess')[0];
  if (process.env.QV_BENCH_WEB_CORES) pinTree(host.proc.pid, process.env.QV_BENCH_WEB_CORES);
  await sleep(SETTLE_MS);
  const idle = await cpuUse(web, WINDOW_MS);
  const idleCpu = idle.percent;
  const idleLoad = load();
  const webKiB = rssKiB(web);
  const hostKiB = rssKiB(host.proc.pid);
  const overlayParts = [memoryParts(web), memoryParts(host.proc.pid)];

  // Press to first frame: the talk key goes down (xdotool) and the page stamps its first binary
  // send on the wall clock.
  await host.stampSentFrames();
  // First after a silence longer than the capture's grace period (its context asleep), then
  // 3 s apart (awake).
  const press = async (gapMs) => {
    await sleep(gapMs);
    const down = Date.now();
    x('xdotool', ['keydown', 't']);
    const first = await waitFor('the first frame', () => host.sentFrames().then((sent) => sent.find((t) => t >= down) ?? 0), { timeout: 5000, interval: 5 }).catch(() => null);
    await sleep(500);
    x('xdotool', ['keyup', 't']);
    return first ? first - down : null;
  };
  const presses = { asleep: [], awake: [] };
  for (let i = 0; PRESSES && i < (SMOKE ? 1 : 5); i++) presses.asleep.push(await press(SMOKE ? 1000 : 11000));
  for (let i = 0; PRESSES && i < (SMOKE ? 1 : 7); i++) presses.awake.push(await press(SMOKE ? 1000 : 3000));
  for (const list of Object.values(presses)) list.sort((a, b) => a - b);
  const pressLoad = load();

  // Receiving one stream: a web-mode radio on the same channel holds its talk button.
  browser = await launchBrowser({ extraArgs: ['--ignore-certificate-errors'] });
  const talker = await Radio.open(browser, server.origin, 'talker');
  await approve(server, await pairingCode(talker), server.unitKey());
  await talker.waitLcd(/SETUP/, 30000);
  await talker.press('Back');
  await talker.waitLcd(/HOLD PTT TO TALK/, 20000);
  await talker.down('Push to talk');
  await talker.waitLcd(/TX/);
  await waitFor('the overlay receiving', async () => /RX/.test(await lcd(host)), { timeout: 5000 });
  await sleep(RX_SETTLE_MS);
  // Screen updates while receiving: changes to the page's document, counted over the window;
  // and the audio buffers the player starts.
  await host.eval(`(() => {
    window.__qvStarts = 0;
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      window.__qvStarts++;
      return start.apply(this, args);
    };
    window.__qvChanges = 0;
    window.__qvObserver = new MutationObserver((list) => { window.__qvChanges += list.length; });
    window.__qvObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    return true;
  })()`);
  const rx = await cpuUse(web, WINDOW_MS);
  const rxAudio = audioStreams(web);
  const rxChanges = await host.eval('(() => { window.__qvObserver.disconnect(); return window.__qvChanges; })()');
  const rxStarts = await host.eval('window.__qvStarts');
  // Screen updates that change no document: running CSS animations and transitions.
  const rxAnimations = await host.eval('document.getAnimations().length');
  const rxCpu = rx.percent;
  const rxLoad = load();
  const rxShown = await lcd(host);
  await talker.up();

  console.log(`the overlay beside its floors (MiniBrowser, the same engine), ${WINDOW_MS / 1000} s windows, one run`);
  console.log('  figure                                                overlay      floor   ratio   goal   load average');
  const line = (name, value, floor, unit, goal, at) => {
    const ratio = value / floor;
    const f = (v) => (unit === '%' ? pct(v) : `${mib(v)} MiB`).padStart(10);
    console.log(`  ${name.padEnd(50)} ${f(value)} ${f(floor)}  ${ratio.toFixed(2).padStart(6)}  ≤ ${goal}   ${at}`);
  };
  line('web process idle, tuned, silent channel (CPU)', idleCpu, bareCpu, '%', 1.5, `${idleLoad} (floor ${bareLoad})`);
  line('web process receiving one stream (CPU)', rxCpu, playCpu, '%', 1.3, `${rxLoad} (floor ${playLoad})`);
  line('web process resident memory, idle tuned', webKiB, bareWebKiB, 'MiB', 1.3, idleLoad);
  line('host process resident memory, idle tuned', hostKiB, bareUiKiB, 'MiB', 1.2, idleLoad);
  console.log(`  floor playing one stream: its page says "${playState}"; the overlay showed "${rxShown}", ` +
    `its document changing ${(rxChanges / (WINDOW_MS / 1000)).toFixed(1)} times a second while receiving, with ${rxAnimations} animations running, ` +
    `starting ${(rxStarts / (WINDOW_MS / 1000)).toFixed(1)} audio buffers a second`);
  const top = (use) => use.threads.slice(0, 12).map(([t, v]) => `${t} ${v.toFixed(2)}`).join(', ');
  console.log(`  where the web process's time goes (ms per second), idle: ${top(idle)}`);
  console.log(`  receiving: ${top(rx)}`);
  console.log(`  the floor playing one stream: ${top(playUse)}`);
  console.log(`  audio in the overlay's web process, receiving: ${rxAudio}`);
  console.log(`  audio in the floor's, playing one stream: ${playAudio}`);
  for (const [kind, list] of Object.entries(presses)) {
    console.log(`  talk key down to the overlay's first audio frame on its socket, ${kind === 'asleep' ? '11 s after the last (capture asleep)' : '3 s after the last'}: ` +
      `median ${list[Math.floor(list.length / 2)] ?? '-'} ms (${list.join(', ')} ms; load average ${pressLoad})`);
  }
  partsTable('web process (floor: MiniBrowser\'s, bare page)', overlayParts[0], bareParts[0]);
  partsTable('host process (floor: MiniBrowser\'s own)', overlayParts[1], bareParts[1]);
} finally {
  await browser?.close();
  await host.stop();
  server.stop();
}
