// The first run's set-up in the overlay: its microphone test hears a player who says a word
// each time the screen asks, beside the session's own microphone (a steady tone, which never
// rises while asked to speak), after the overlay's capture has fallen asleep; also when the web
// engine renders the scan's audio late, as on a first run on a busy machine, where it builds its
// media pipeline for the first time: its input then reaches the scan seconds after it was said.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { x, waitFor, sleep } from './lib/host.mjs';
import { approve, lcd, startOverlay, startRunServer } from './lib/pairing.mjs';
import { startWordMicrophone } from './lib/voiceMicrophone.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
let server;
let mic;

before(async () => {
  mic = startWordMicrophone();
  server = await startRunServer();
});

after(() => {
  server?.stop();
  mic?.stop();
});

// Every audio context that takes in a stream after this stops rendering for `ms` a moment later,
// as a starved render thread does: the engine queues the stream's input meanwhile and plays it
// out in order afterwards, so from then on the input reaches the page `ms` late.
const renderLate = (ms) => `(() => {
  const late = new WeakSet();
  const join = AudioContext.prototype.createMediaStreamSource;
  AudioContext.prototype.createMediaStreamSource = function (stream) {
    const source = join.call(this, stream);
    if (!late.has(this)) {
      late.add(this);
      setTimeout(() => this.suspend().then(() => setTimeout(() => this.resume(), ${ms})), 300);
    }
    return source;
  };
  return true;
})()`;

const cases = [
  ['', 0],
  [' through audio the engine renders 2 s late', 2000],
];

for (const [name, lateMs] of cases) test(`set-up in the overlay finds the microphone that says hello when asked${name}`, { timeout: 120_000 }, async () => {
  const { host, code } = await startOverlay(server);
  try {
    // Longer than the capture stays awake after its start: the scan runs beside a sleeping capture.
    await sleep(11000);
    if (lateMs) await host.eval(renderLate(lateMs));
    await approve(server, code, server.unitKey());
    await waitFor('the set-up wizard', async () => /SETUP/.test(await lcd(host)), { timeout: 30000 });
    // The word is said a moment after each prompt shows (a round repeated after a stall of the
    // page asks again).
    let asked = false;
    const screen = await waitFor('the end of the microphone test', async () => {
      const text = await lcd(host);
      const asking = /SAY HELLO NOW/.test(text);
      if (asking && !asked) setTimeout(() => mic.say(), 200);
      asked = asking;
      return /GOT IT|CAN'T HEAR|TRY AGAIN|CHOOSE/.test(text) && text;
    }, { timeout: 60000, interval: 50 });
    mkdirSync(join(root, 'e2e/out'), { recursive: true });
    const geo = host.geometry();
    x('import', ['-window', 'root', '-crop', `240x660+${geo.x}+${geo.y}`, '+repage', join(root, `e2e/out/overlay-scan-found${lateMs ? '-late' : ''}.png`)]);
    assert.match(screen, /GOT IT REMAPPED/);
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    await host.stop();
  }
});
