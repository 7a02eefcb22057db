// The overlay's capture after a silence: its audio falls asleep between transmissions, and a
// talk press after the sleep must send what the microphone says from the press on (not what
// it took in while asleep). The microphone speaks a voice that never repeats itself, so what a web-mode radio hears of
// the overlay can be placed in time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { x, waitFor, sleep } from './lib/host.mjs';
import { approve, lcd, pairOverlay, startOverlay, startRunServer } from './lib/pairing.mjs';
import { startVoiceMicrophone } from './lib/voiceMicrophone.mjs';
import { launchBrowser } from '../browser/support/browser.mjs';
import { pairingCode, Radio } from '../browser/support/product.mjs';
import { rms } from '../browser/support/signal.mjs';

// How long the overlay stays asleep before the press.
const ASLEEP_MS = 12000;
const TALK_MS = 2000;
// What is placed of the transmission: its first second heard.
const PLACED_MS = 1000;

let server;
let mic;

before(async () => {
  mic = await startVoiceMicrophone(120);
  server = await startRunServer();
});

after(() => {
  server?.stop();
  mic?.stop();
});

// Whether the web process plays anything: WebKit keeps an output stream on the sound server
// while any of the page's audio contexts runs, and none once all are asleep.
function audioRunning(pid) {
  return x('pactl', ['list', 'sink-inputs']).split(/^Sink Input #/m)
    .some((entry) => entry.includes(`application.process.id = "${pid}"`) && /Corked: no/.test(entry));
}

test('after the capture slept, the first second sent is what the microphone said from the press', { timeout: 110_000 }, async (t) => {
  const { host, code } = await startOverlay(server);
  let browser;
  try {
    await pairOverlay(server, host, code);
    browser = await launchBrowser({ extraArgs: ['--ignore-certificate-errors'] });
    const web = await Radio.open(browser, server.origin, 'web');
    await approve(server, await pairingCode(web), server.unitKey());
    await web.waitLcd(/SETUP/, 30000);
    await web.press('Back');
    await web.waitLcd(/HOLD PTT TO TALK/, 20000);
    const [pid] = host.webProcesses();

    // The capture falls asleep a while after its last use; the player, sooner.
    await waitFor('the overlay\'s audio asleep', () => !audioRunning(pid), { timeout: 20000, interval: 200 });
    await sleep(ASLEEP_MS);
    assert.equal(audioRunning(pid), false, 'the overlay\'s audio stayed asleep');

    const pressed = Date.now();
    x('xdotool', ['keydown', 't']);
    await waitFor('the overlay on the air', async () => /TX/.test(await lcd(host)), { timeout: 5000 });
    await web.waitLcd(/RX 1A-01/);
    await sleep(TALK_MS);
    x('xdotool', ['keyup', 't']);
    await web.waitOutputAsleep(10000);
    const { blocks } = await web.heard(pressed, Date.now());
    const first = blocks.findIndex(([, samples]) => rms(Float32Array.from(samples)) > 1e-3);
    assert.ok(first >= 0, `the web radio heard nothing of the overlay in ${blocks.length} blocks`);
    const heard = Float32Array.from(blocks.slice(first).flatMap(([, samples]) => samples));
    // Searched from well before the sleep began: a source that kept what it took in while
    // asleep sends the start of the silence first, as long before the press as it slept.
    const placed = mic.place(heard, pressed, { lengthMs: PLACED_MS, beforeMs: ASLEEP_MS + 5000, afterMs: 1000 });
    t.diagnostic(`the first second heard was said ${placed.ms.toFixed(0)} ms after the press (contour correlation ${placed.r.toFixed(2)})`);
    // Measured: r 0.72 to 0.89 through the codec and the web radio's voice effect; said 120 to
    // 200 ms before the press by this clock when warm and 120 to 670 ms before it after a sleep
    // (the microphone's clock is read from the sound server, ahead of what WebKit's capture,
    // with its own buffer, takes in). A source that kept the silence is as far behind as the
    // sleep was long.
    assert.ok(placed.r > 0.5, `the first second heard is like nothing the microphone said near the press (best ${placed.r.toFixed(2)} at ${placed.ms.toFixed(0)} ms)`);
    assert.ok(placed.ms >= -1500 && placed.ms <= 500, `the first second heard was said ${placed.ms.toFixed(0)} ms after the press`);
    await web.close();
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    await browser?.close();
    await host.stop();
  }
});
