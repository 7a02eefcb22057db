import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { x, waitFor, sleep, windowBelowOverlay } from './lib/host.mjs';
import { approve, lcd, startOverlay, startRunServer } from './lib/pairing.mjs';
import { speak } from '../browser/support/fixtures.mjs';
const word = speak(tmpdir(), 'qv-hello', 'Hello', Number(process.env.PEAK ?? -6));
const sink = x('pactl', ['load-module', 'module-null-sink', 'sink_name=qv_word_sink', 'rate=48000', 'channels=1']).trim();
const src = x('pactl', ['load-module', 'module-remap-source', 'master=qv_word_sink.monitor', 'source_name=qv_word']).trim();
x('pactl', ['set-default-source', 'qv_word']);
const server = await startRunServer();
const { host, code } = await startOverlay(server);
try {
  const below = globalThis.below = await windowBelowOverlay();
  const bid = x('xdotool', ['search', '--name', '^below$']).trim();
  x('xdotool', ['windowactivate', '--sync', bid]);
  console.log('active', x('xdotool', ['getactivewindow']).trim(), 'below', bid, 'overlay', host.window);
  await sleep(Number(process.env.WAIT ?? 0));
  await host.eval(`window.__lv = []; const g = AnalyserNode.prototype.getFloatTimeDomainData; AnalyserNode.prototype.getFloatTimeDomainData = function (b) { g.call(this, b); let s = 0; for (const v of b) s += v * v; window.__lv.push([Math.round(performance.now()), Math.round(10 * Math.log10(s / b.length + 1e-10)), this.context.state, Math.round(this.context.currentTime * 1000)]); }; true`);
  await approve(server, code, server.unitKey());
  await waitFor('wizard', async () => /SETUP/.test(await lcd(host)), { timeout: 30000 });
  let said = 0; let last = '';
  const t0 = Date.now();
  for (;;) {
    const t = await lcd(host);
    if (t !== last) { console.log(Date.now() - t0, t); last = t; }
    if (/NOW/.test(t) && said < 2 && !/NOW/.test(globalThis.prev ?? '')) { said++; setTimeout(() => spawn('paplay', ['--device=qv_word_sink', word]), Number(process.env.LATE ?? 0)); console.log('say at', Date.now() - t0, 'page', await host.eval('Math.round(performance.now())')); }
    globalThis.prev = t;
    if (/GOT IT|CAN'T HEAR|TRY AGAIN|CHOOSE|MIC/.test(t) && said >= 2 && !/NOW|AFTER/.test(t)) { if (Date.now() - t0 > 3000) break; }
    if (Date.now() - t0 > 40000) break;
    await sleep(30);
  }
  const lv = await host.eval('window.__lv'); console.log(lv.filter((_, i) => i % 4 === 0).map((v) => v.join(' ')).join('\n'));
  console.log(host.log.split('\n').filter((l) => /micScan|capture/.test(l)).join('\n'));
} finally {
  await host.stop(); server.stop(); globalThis.below?.proc.kill();
  x('pactl', ['unload-module', src]); x('pactl', ['unload-module', sink]);
}
