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

// Times (ms since the press) as their count, span and the pauses longer than three frames.
function frameTimes(times, pressed) {
  if (times.length === 0) return 'no frames';
  const pauses = [];
  for (let i = 1; i < times.length; i++) {
    if (times[i] - times[i - 1] > 60) pauses.push(`${times[i] - times[i - 1]} ms at ${times[i - 1] - pressed}`);
  }
  return `${times.length} frames from ${times[0] - pressed} to ${times.at(-1) - pressed} ms after the press, pauses: ${pauses.join(', ') || 'none'}`;
}

test('after the capture slept, the start of what is sent is what the microphone said from the press', { timeout: 110_000 }, async (t) => {
  const { host, code } = await startOverlay(server);
  let browser;
  let frames = async () => 'no frames looked at';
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

    // When each audio frame left the overlay and reached the web radio, so that a failure tells
    // which side stalled.
    await host.stampSentFrames();
    const received = [];
    const cdp = await web.context.newCDPSession(web.page);
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameReceived', ({ response }) => { if (response.opcode === 2) received.push(Date.now()); });
    const pressed = Date.now();
    frames = async () => `the overlay sent ${frameTimes(await host.sentFrames(), pressed)}; the web radio received ${frameTimes(received, pressed)}`;
    x('xdotool', ['keydown', 't']);
    await waitFor('the overlay on the air', async () => /TX/.test(await lcd(host)), { timeout: 5000 });
    await web.waitLcd(/RX 1A-01/);
    await sleep(TALK_MS);
    x('xdotool', ['keyup', 't']);
    await web.waitOutputAsleep(10000);
    t.diagnostic(await frames());
    const { blocks } = await web.heard(pressed, Date.now());
    const first = blocks.findIndex(([, samples]) => rms(Float32Array.from(samples)) > 1e-3);
    assert.ok(first >= 0, `the web radio heard nothing of the overlay in ${blocks.length} blocks`);
    const heard = Float32Array.from(blocks.slice(first).flatMap(([, samples]) => samples));
    // Placed in the microphone's signal searched from well before the sleep began: a source
    // that kept what it took in while asleep sends the start of the silence first, as long
    // before the press as it slept. Stretches of 300 ms, from every 250 ms of the first 1.3 s
    // heard, are placed alone; where two of them agree (within 150 ms, each with r > 0.6), the
    // earlier one tells where the transmission was said. On two busy cores what is heard after
    // a wake has gaps now and then (measured: frames reach the web radio 60 to 530 ms late
    // while the overlay sent them evenly, and the overlay's capture itself now and then stalls
    // for up to a second and loses what came in meanwhile), so a long stretch across a gap fits
    // no one place, two stretches on either side of one are placed up to its length apart, and
    // one short stretch alone finds a false likeness in 17 s of signal now and then (r up to
    // 0.68).
    const stretches = [0, 250, 500, 750, 1000].map((fromMs) => {
      const p = mic.place(heard.subarray(fromMs * 48), pressed, { lengthMs: 300, beforeMs: ASLEEP_MS + 5000, afterMs: 1000 });
      return { ms: p.ms - fromMs, r: p.r };
    });
    const found = stretches.filter((p) => p.r > 0.6);
    const agreeing = found.filter((p) => found.some((q) => q !== p && Math.abs(q.ms - p.ms) <= 150));
    const show = stretches.map((p) => `${p.ms.toFixed(0)} ms (r ${p.r.toFixed(2)})`).join(', ');
    t.diagnostic(`the stretches from every 250 ms heard were said ${show} after the press`);
    // Measured: r 0.68 to 0.97 through the codec and the web radio's voice effect; said 80 to
    // 200 ms before the press when warm and up to 1.06 s before it after a sleep (on busy cores
    // WebKit's capture now and then hands a woken graph audio that old, and stays that far
    // behind for the whole transmission). A source that kept the silence is as far behind as
    // the sleep was long.
    assert.ok(agreeing.length >= 2, `the start heard is like nothing the microphone said near the press: ${show}`);
    const placed = agreeing[0].ms;
    assert.ok(placed >= -1500 && placed <= 500, `the start heard was said ${placed.toFixed(0)} ms after the press`);
    await web.close();
  } catch (error) {
    error.message += `\n${await frames().catch((e) => `frames not read: ${e.message}`)}\nhost wrote:\n${host.log}\nserver wrote:\n${server.log}`;
    throw error;
  } finally {
    await browser?.close();
    await host.stop();
  }
});
