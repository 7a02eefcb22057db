// What the overlay sends is what the microphone said from the press to the release: after a
// silence (its audio falls asleep between transmissions, and a press after the sleep must not
// send what it took in while asleep) and warm, at both ends. The microphone speaks a voice that
// never repeats itself and is recorded itself, so what a web-mode radio hears of the overlay
// can be placed in time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { x, waitFor, sleep } from './lib/host.mjs';
import { lcd, openWebListener, pairOverlay, startOverlay, startRunServer } from './lib/pairing.mjs';
import { startVoiceMicrophone } from './lib/voiceMicrophone.mjs';
import { keyboard } from './lib/keyboard.mjs';
import { launchBrowser } from '../browser/support/browser.mjs';

// How long the overlay stays asleep before the press.
const ASLEEP_MS = 12000;
const TALK_MS = 2000;
// How far before and after the press, and before the release, the ends heard may have been said:
// placing itself is good to about 5 ms; the rest is how far the capture's lag strays from the one
// the overlay counts (some 20 ms either way, more on two cores that carry the overlay, the
// listener and the server: a loaded machine, whose goal is 60 ms; an end after a sleep came 45 ms
// early once in 15 runs), and, on the later side, the time the key takes to reach the page
// through the X server, the host's raw-input thread and the web view, which everything this
// test runs stretches on two cores: the page takes the press's and the release's moments as they
// reach it (within some 10 ms; a press that was the display's first key reached it 5 to 40 ms
// after it was sent, once 198 ms, and the start heard was as late).
const EARLY_MS = 60;
const LATE_MS = 60;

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

// What the web radio heard from `pressed` on, from its first sound to its last.
async function heardOf(web, pressed) {
  const { blocks } = await web.heard(pressed, Date.now());
  const samples = Float32Array.from(blocks.flatMap(([, s]) => s));
  let first = 0;
  while (first < samples.length && Math.abs(samples[first]) < 1e-3) first++;
  let last = samples.length;
  while (last > first && Math.abs(samples[last - 1]) < 1e-3) last--;
  return samples.subarray(first, last);
}

// Where the start heard was said, in ms after the press. Stretches of 300 ms, from every 250 ms
// of the first 1.3 s heard, are placed alone; where two of them agree (within 150 ms, each with
// r > 0.6), the earlier one tells where the transmission was said. What is heard may have gaps
// (frames that reach the web radio late on busy cores), so a long stretch across a gap fits no
// one place, two stretches on either side of one are placed up to its length apart, and one
// short stretch alone may find a false likeness in the long signal searched.
function placeStart(heard, pressed, beforeMs) {
  const stretches = [0, 250, 500, 750, 1000].map((fromMs) => {
    const p = mic.place(heard.subarray(fromMs * 48), pressed, { lengthMs: 300, beforeMs, afterMs: 1000 });
    return { ms: p.ms - fromMs, r: p.r };
  });
  const found = stretches.filter((p) => p.r > 0.6);
  const agreeing = found.filter((p) => found.some((q) => q !== p && Math.abs(q.ms - p.ms) <= 150));
  const show = stretches.map((p) => `${p.ms.toFixed(0)} ms (r ${p.r.toFixed(2)})`).join(', ');
  return { ms: agreeing[0]?.ms ?? null, show };
}

// Where the end heard was said, in ms after the release: the median of three 300 ms stretches
// ending 0, 100 and 200 ms before the last sound heard (one stretch across a gap near the end
// may be placed wrong), with that stretch's likeness.
function placeEnd(heard, released) {
  const places = [0, 100, 200].map((inMs) => {
    const to = heard.length - inMs * 48;
    const p = mic.place(heard.subarray(Math.max(0, to - 300 * 48), to), released, { lengthMs: 300, beforeMs: 1500, afterMs: 700 });
    return { ms: p.ms + 300 + inMs, r: p.r };
  });
  return places.sort((a, b) => a.ms - b.ms)[1];
}

test('what the overlay sends is what the microphone said from the press to the release, after a sleep and warm', { timeout: 120_000 }, async (t) => {
  const { host, code } = await startOverlay(server);
  let browser;
  let keys;
  let frames = async () => 'no frames looked at';
  try {
    await pairOverlay(server, host, code);
    browser = await launchBrowser({ extraArgs: ['--ignore-certificate-errors'] });
    const web = await openWebListener(server, browser);
    const [pid] = host.webProcesses();

    // The X server tells every client of a new keyboard (an XKB new-keyboard notice) when the
    // first key of its test device comes, and the host and the web process reload their keymaps
    // on their main threads before they pass the next message on: the first key sent on a fresh
    // display reached the page 9 to 39 ms after it was sent, the presses after it within 1 to
    // 3 ms, asleep or not. An unbound key taken first leaves the press after the sleep to measure
    // the sleep.
    keys = keyboard();
    await keys.down('u');
    await keys.up('u');

    // The capture falls asleep a while after its last use; the player, sooner.
    await waitFor('the overlay\'s audio asleep', () => !audioRunning(pid), { timeout: 20000, interval: 200 });
    await sleep(ASLEEP_MS);
    assert.equal(audioRunning(pid), false, 'the overlay\'s audio stayed asleep');

    // When each audio frame left the overlay and reached the web radio, so that a failure tells
    // which side stalled.
    await host.stampSentFrames();
    await host.stampTalkKey();
    const received = [];
    const cdp = await web.context.newCDPSession(web.page);
    await cdp.send('Network.enable');
    cdp.on('Network.webSocketFrameReceived', ({ response }) => { if (response.opcode === 2) received.push(Date.now()); });

    const talk = async () => {
      const pressed = await keys.down('t');
      await waitFor('the overlay on the air', async () => /TX/.test(await lcd(host)), { timeout: 5000 });
      await web.waitLcd(/RX 1A-01/);
      await sleep(pressed + TALK_MS - Date.now());
      const released = await keys.up('t');
      await waitFor('the web radio done hearing', async () => !/RX 1A-01/.test(await web.lcd()), { timeout: 5000 });
      await sleep(1000);
      return { pressed, released, heard: await heardOf(web, pressed) };
    };
    const asleepPressed = Date.now();
    frames = async () => `the overlay sent ${frameTimes(await host.sentFrames(), asleepPressed)}; the web radio received ${frameTimes(received, asleepPressed)}`;
    const asleep = await talk();
    await sleep(1000);
    const warm = await talk();
    t.diagnostic(await frames());

    // How long the key took to reach the page (through the X server, the host's raw-input thread
    // and the web view): the page takes the press's and the release's moments as they reach it,
    // so a key held up on its way moves that end of what is sent by as much.
    const stamps = await host.talkKeyStamps();
    const reached = (event, k) => stamps.filter((s) => s.event === event)[k]?.at;
    // Placed in the microphone's signal searched from well before the sleep began: a source
    // that kept what it took in while asleep sends the start of the silence first, as long
    // before the press as it slept.
    const places = [
      ['after the sleep', asleep, ASLEEP_MS + 5000],
      ['warm', warm, 2000],
    ].map(([name, run, beforeMs], k) => {
      assert.ok(run.heard.length > 0, `${name}: the web radio heard nothing of the overlay`);
      const keyMs = { press: reached('ptt://press', k) - run.pressed, release: reached('ptt://release', k) - run.released };
      return { name, start: placeStart(run.heard, run.pressed, beforeMs), end: placeEnd(run.heard, run.released), keyMs };
    });
    for (const { name, start, end, keyMs } of places) {
      t.diagnostic(`${name}: the stretches from every 250 ms heard were said ${start.show} after the press; the end ${end.ms.toFixed(0)} ms (r ${end.r.toFixed(2)}) after the release; ` +
        `the press reached the page ${keyMs.press} ms after it was sent, the release ${keyMs.release} ms`);
    }
    for (const { name, start, end, keyMs } of places) {
      // A press that wakes the capture sends what it takes in from its wake on: the wake's own
      // time is cut from its start, nothing said before it is sent.
      assert.ok(start.ms !== null, `${name}: the start heard is like nothing the microphone said near the press: ${start.show}`);
      assert.ok(start.ms >= -EARLY_MS && start.ms <= LATE_MS,
        `${name}: the start heard was said ${start.ms.toFixed(0)} ms after the press (which reached the page ${keyMs.press} ms after it was sent)`);
      assert.ok(end.r > 0.5, `${name}: the end heard is like nothing the microphone said near the release (r ${end.r.toFixed(2)})`);
      assert.ok(end.ms >= -EARLY_MS && end.ms <= LATE_MS,
        `${name}: the end heard was said ${end.ms.toFixed(0)} ms after the release (which reached the page ${keyMs.release} ms after it was sent)`);
    }
    await web.close();
  } catch (error) {
    error.message += `\n${await frames().catch((e) => `frames not read: ${e.message}`)}\nhost wrote:\n${host.log}\nserver wrote:\n${server.log}`;
    throw error;
  } finally {
    keys?.close();
    await browser?.close();
    await host.stop();
  }
});
