// Two radios in Chromium, each the real RadioLink, MicCapture and RadioPlayer on a test page,
// through the real dispatch server on loopback: A holds the floor and speaks, B hears it.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage } from "./support/browser.mjs";
import { admin, approve, serverBinary, startDispatch } from "./support/dispatch.mjs";
import { readWav, speak } from "./support/fixtures.mjs";
import { bestContourMatch, rms } from "./support/signal.mjs";

const out = fileURLToPath(new URL("../out", import.meta.url));
const FREQ = "106900";
let server;
let browser;
let source;

before(async () => {
  assert.ok(existsSync(serverBinary), `the dispatch server is built: ${serverBinary}`);
  server = await startDispatch({ webRoot: join(out, "pages") });
  await admin(server.dataDir, "community-add", "qv", "Quenvale Test");
  await admin(server.dataDir, "department-add", "qv", "LEO", "Law Enforcement");
  await admin(server.dataDir, "channel-add", "qv", FREQ, "LEO RTO");
  const file = speak(join(out, "fixtures"), "speech");
  source = readWav(file);
  browser = await launchBrowser({ micFile: file });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function radio(callsign) {
  const key = /key: (\S+)/.exec(await admin(server.dataDir, "unit-add", "qv", callsign, "--departments", "LEO"))[1];
  const page = await openPage(browser, `${server.origin}/radio.html`, "radioTest");
  const token = page.evaluate(() => window.radioTest.pair());
  const code = await (await page.waitForFunction(() => window.pairingCode)).jsonValue();
  await approve(server.origin, code, key);
  const joined = await page.evaluate(([t, f]) => window.radioTest.join(t, f), [await token, FREQ]);
  assert.equal(joined.started, true, "player started");
  assert.equal(joined.captured.supported, true, joined.captured.detail);
  // The server names the frequency as the radio shows it.
  assert.ok(joined.events.includes("tuned 106.900"), joined.events.join(", "));
  return page;
}

const clockMs = (page) => page.evaluate(() => window.radioTest.audioClockMs());
const heard = async (page, from, to) =>
  Float32Array.from(await page.evaluate(([a, b]) => window.radioTest.heard(a, b), [from, to]));

test("A holds the floor and speaks; B hears the speech, and nothing while the floor is free", { timeout: 120_000 }, async (t) => {
  const a = await radio("1A-12");
  const b = await radio("1A-14");

  const quietFrom = await clockMs(b);
  await new Promise((r) => setTimeout(r, 1500));
  const quietTo = await clockMs(b);

  const talkFrom = await clockMs(b);
  const talk = await a.evaluate(() => window.radioTest.talk(4000));
  assert.equal(talk.granted, true, talk.events.join(", "));
  assert.ok(talk.frames >= 180, `${talk.frames} frames sent`);
  await new Promise((r) => setTimeout(r, 1500));
  const talkTo = await clockMs(b);
  await new Promise((r) => setTimeout(r, 1500));
  const afterTo = await clockMs(b);

  const events = await b.evaluate(() => window.radioTest.events());
  assert.ok(events.some((e) => e.startsWith("tx_begin 1A-12")), events.join(", "));
  assert.ok(events.some((e) => e.startsWith("tx_end")), events.join(", "));

  const quiet = await heard(b, quietFrom, quietTo);
  const speech = await heard(b, talkFrom, talkTo);
  const afterwards = await heard(b, talkTo + 300, afterTo);
  // While the floor is free B's player falls asleep and its clock stands still: what was
  // recorded until then is silent.
  assert.equal(rms(quiet), 0, "nothing heard while the floor is free");
  assert.ok(rms(afterwards) < 1e-4, `after the transmission ${rms(afterwards)}`);
  // The fake microphone's speech at -3 dB peak, through the browser's processing: clearly audible.
  const level = rms(speech);
  assert.ok(level > 0.02, `speech level ${level}`);
  const voiced = speech.subarray(speech.findIndex((x) => Math.abs(x) > 1e-3));
  const match = bestContourMatch(voiced.subarray(0, 48000 * 3), source);
  t.diagnostic(`heard level ${level.toFixed(4)} rms, contour correlation ${match.r.toFixed(3)}`);
  assert.ok(match.r > 0.75, `contour correlation ${match.r}`);

  // Mouth to ear: from a frame's capture on A (the worklet's frame reaching A's main thread) to
  // its scheduled playout on B, on the shared wall clock of one machine.
  const sent = new Map((await a.evaluate(() => window.radioTest.timings())).sentAt);
  const played = (await b.evaluate(() => window.radioTest.timings())).playoutAt;
  const latencies = played.filter(([seq]) => sent.has(seq)).map(([seq, at]) => at - sent.get(seq)).sort((x, y) => x - y);
  assert.ok(latencies.length > talk.frames * 0.9, `${latencies.length} of ${talk.frames} frames matched`);
  const median = latencies[Math.floor(latencies.length / 2)];
  const p95 = latencies[Math.floor(latencies.length * 0.95)];
  // The figure to judge by, with its stages and the output, is bench/product's.
  t.diagnostic(`capture to scheduled playout over ${latencies.length} frames: median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms`);
  assert.ok(latencies[0] > 0, "playout after capture");

  await a.evaluate(() => window.radioTest.leave());
  await b.evaluate(() => window.radioTest.leave());
});
