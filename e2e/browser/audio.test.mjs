// The audio engine in Debian's Chromium: capture from a fake microphone playing speech, the
// codec, the player under network trouble, the effects, the scan and the cues.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, openPage } from "./support/browser.mjs";
import { readWav, speak, timedSpeech, voiceFile } from "./support/fixtures.mjs";
import { bestContourMatch, bestContourPlace, contourCorrelation } from "./support/signal.mjs";
import { serveStatic } from "./support/static-server.mjs";
import { startPulse } from "./support/pulse.mjs";
import { recordMicrophone } from "./support/micRecording.mjs";
import { launchWebKit } from "./support/webkit.mjs";

// How far from the press (either way) and from the release (from the earliest to the latest)
// the ends of what is sent may have been said, by engine. Placing is good to about 5 ms, and the
// last frame's fill of silence after the release places an end up to 20 ms later than what was
// said; the rest is how far the capture's lag strays from the one it allows for: Chromium's,
// which the engine reports, by up to about 15 ms (an end once 31 ms late with the fill); WebKit's,
// counted from each new source's first sound, by some 40 ms on two cores that carry the page,
// the engine and the recording (a loaded machine, whose goal is 60 ms). A capture that allows
// for no lag sends some 90 ms said before the press here, and cuts over 100 ms before the release.
const WEBKIT_BOUNDS = { startMs: 60, endMs: [-60, 80] };
const CHROMIUM_BOUNDS = { startMs: 40, endMs: [-40, 40] };

const out = fileURLToPath(new URL("../out", import.meta.url));
const fixtures = join(out, "fixtures");
let server;

before(async () => {
  server = await serveStatic(join(out, "pages"));
});
after(() => server.close());

// A small deterministic generator for the network plans.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

/** 5 % loss, up to 30 ms of jitter, and every 25th frame held back behind the next two. */
function troubledNetwork(count, seed = 7) {
  const rnd = random(seed);
  const lost = [];
  const delayMs = [];
  for (let seq = 0; seq < count; seq++) {
    delayMs.push(rnd() * 30);
    if (seq % 25 === 12) delayMs[seq] += 45;
    else if (seq > 2 && seq < count - 3 && rnd() < 0.05) lost.push(seq);
  }
  return { lost, delayMs };
}

describe("with a fake microphone playing speech", () => {
  let browser;
  let page;
  let source;
  let speech;

  before(async () => {
    const file = speak(fixtures, "speech");
    source = readWav(file);
    browser = await launchBrowser({ micFile: file });
    page = await openPage(browser, `${server.origin}/audio.html`);
  });
  after(() => browser?.close());

  test("capture sends numbered packets only while the gate is open, from 0 each time", async () => {
    const run = await page.evaluate(() => window.audioTest.captureRun([[3000, 500], [1000, 500]]));
    assert.equal(run.result.supported, true, run.result.detail);
    assert.equal(run.result.detail, "capturing");
    assert.equal(run.beforeFirstOpen, 0, "frames while the gate was closed");
    assert.deepEqual(run.errors, []);
    assert.equal(run.transmissions.length, 2);
    for (const [i, openMs] of run.openMs.entries()) {
      const seqs = run.transmissions[i].map((f) => f.seq);
      assert.deepEqual(seqs, seqs.map((_, k) => k), `transmission ${i + 1} is numbered 0, 1, 2 …`);
      // One frame per 20 ms of open gate; the first may wait for a whole frame to fill.
      assert.ok(Math.abs(seqs.length - openMs / 20) <= 6, `${seqs.length} frames in ${openMs.toFixed(0)} ms`);
    }
    speech = run.transmissions[0].map((f) => f.packet);
  });

  test("a stop while the capture is starting gives the microphone back; a new start works", async () => {
    const { result, again } = await page.evaluate(() => window.audioTest.stopWhileStarting());
    assert.deepEqual(result, { supported: false, code: "E15", detail: "the capture was stopped while starting" });
    assert.equal(again.supported, true, again.detail);
  });

  test("decoding the packets gives back the speech", async (t) => {
    assert.ok(speech, "needs the capture test's packets");
    const decoded = Float32Array.from(
      await page.evaluate((p) => window.audioTest.decodePackets(p), speech),
      (s) => s / 32768,
    );
    // The level contour of 3 s of heard speech against the looping source at its best
    // alignment. The browser's echo cancellation, noise suppression and gain control reshape the
    // signal, so a waveform match is not expected; the contour of the same words stays close
    // (near 1), while the reversed source, with the same level statistics but the
    // syllables in the wrong order, stays well below.
    const same = bestContourMatch(decoded, source);
    const reversed = bestContourMatch(decoded, source.slice().reverse());
    t.diagnostic(`contour correlation ${same.r.toFixed(3)}, reversed ${reversed.r.toFixed(3)}`);
    assert.ok(same.r > 0.75, `contour correlation ${same.r.toFixed(3)}`);
    assert.ok(same.r - reversed.r > 0.2, `reversed source reached ${reversed.r.toFixed(3)}`);
  });

  test("the player plays through loss, jitter and reordering without a gap, concealing losses", async () => {
    const tone = await page.evaluate(() => window.audioTest.tonePackets(150));
    const plan = troubledNetwork(150);
    const run = await page.evaluate(([p, n]) => window.audioTest.playerRun(p, n), [tone, plan]);
    assert.equal(run.ok, true);
    assert.deepEqual(run.errors, []);
    // No gap unless the page itself stalled longer than the 100 ms scheduled ahead (a busy
    // machine); then at most the excess of the stall. The headless audio output's clock may
    // slip by up to a period with no page stall at all, so two of its 512-sample periods
    // (21.3 ms) are tolerated. A real scheduling fault is far longer: one
    // unconcealed loss alone is a 20 ms frame, and the plan loses several.
    const silentMs = (run.silentQuanta * 128) / 48;
    const allowedMs = Math.max(0, run.longestStallMs - 100) + (2 * 512) / 48;
    assert.ok(silentMs <= allowedMs, `${silentMs} ms silent inside the transmission, longest stall ${run.longestStallMs} ms`);
    assert.ok(Math.abs(run.soundingMs - 3000) < 120 + allowedMs, `sounded for ${run.soundingMs} ms`);
    const { played, concealed, late } = run.stats;
    // Every lost frame is concealed; a held-back frame is either played or concealed and then
    // counted late when it arrives.
    assert.equal(concealed - late, plan.lost.length, JSON.stringify(run.stats));
    assert.equal(played + concealed, 150, JSON.stringify(run.stats));
  });

  test("speech played through a troubled network keeps its contour", async (t) => {
    assert.ok(speech, "needs the capture test's packets");
    const clean = await page.evaluate((p) => window.audioTest.playerRun(p, { lost: [], delayMs: [] }), speech);
    const rough = await page.evaluate(([p, n]) => window.audioTest.playerRun(p, n), [speech, troubledNetwork(speech.length, 3)]);
    const r = contourCorrelation(Float32Array.from(rough.output), Float32Array.from(clean.output), 10);
    t.diagnostic(`contour correlation ${r.toFixed(3)}, ${rough.stats.concealed} frames concealed`);
    assert.ok(r > 0.85, `contour correlation with the clean playout ${r.toFixed(3)}`);
    assert.ok(rough.stats.concealed > 0);
  });

  test("the radio effects: none in off, filters and gain in light, hiss and squelch tail in full", async () => {
    const [off, light, full, fullIdle] = await page.evaluate(async () => [
      await window.audioTest.fxRun("off", true),
      await window.audioTest.fxRun("light", true),
      await window.audioTest.fxRun("full", true),
      await window.audioTest.fxRun("full", false),
    ]);
    assert.equal(off.input, false);
    assert.ok(Math.abs(off.tone - 0.5 / Math.SQRT2) < 0.01, `off passes the tone: ${off.tone}`);
    assert.ok(off.squelchTail < 1e-6 && off.hissDuringTone < 1e-6);
    assert.equal(light.input, true);
    // 1 kHz sits in the pass band: the makeup gain of 1.6 shows, raised a little by the four
    // filters (Web Audio reads the Q of low- and high-pass filters in dB: √½ dB of resonance each).
    const lightGain = light.tone / off.tone;
    assert.ok(lightGain > 1.6 && lightGain < 2.1, `light gain ${lightGain}`);
    assert.ok(light.squelchTail < 1e-6 && light.hissDuringTone < 1e-6);
    assert.ok(full.hissDuringTone > 1e-4, `full hiss ${full.hissDuringTone}`);
    assert.ok(full.squelchTail > 3 * full.hissDuringTone, `squelch ${full.squelchTail}`);
    assert.ok(full.afterTail < full.hissDuringTone / 3, `after the tail ${full.afterTail}`);
    assert.ok(fullIdle.hissDuringTone < 1e-6 && fullIdle.squelchTail < 1e-6, "no hiss without a transmission");
  });

  test("libopus loads once per page, the SIMD build in this engine", async () => {
    const report = await page.evaluate(() => window.audioTest.loadReport());
    assert.equal(report.simd, true);
    assert.equal(report.same, true);
    const fetched = server.requests.filter((p) => p.endsWith(".wasm"));
    assert.equal(fetched.length, 1);
    assert.match(fetched[0], /^\/assets\/simd-[\w-]{8}\.wasm$/);
  });
});

// Speech from a microphone at 0.76 of full scale (-2.4 dB) and 12 dB below, captured, coded and
// played in each effect mode: what the player puts out is counted where it would clip (a sample
// at or beyond full scale). The browser's gain control takes both inputs up to peaks near full
// scale, which the light effect's gain of 1.6 alone would carry about 4 dB beyond it.
describe("loud speech", () => {
  test("arrives unclipped in every effect mode", { timeout: 240_000 }, async (t) => {
    const modes = ["off", "light", "full"];
    const runs = {};
    for (const [name, peakDb] of [["loud", -2.4], ["quiet", -14.4]]) {
      const browser = await launchBrowser({ micFile: speak(fixtures, `speech-${name}`, undefined, peakDb) });
      try {
        const page = await openPage(browser, `${server.origin}/audio.html`);
        const capture = await page.evaluate(() => window.audioTest.captureRun([[3000, 300]]));
        assert.equal(capture.result.supported, true, capture.result.detail);
        const packets = capture.transmissions[0].map((f) => f.packet);
        const decoded = await page.evaluate((p) => window.audioTest.decodePackets(p), packets);
        runs[name] = { decoded: levels(Float32Array.from(decoded, (s) => s / 32768)) };
        for (const mode of modes) {
          const run = await page.evaluate(([p, m]) => window.audioTest.playerRun(p, { lost: [], delayMs: [] }, m), [packets, mode]);
          assert.deepEqual(run.errors, []);
          runs[name][mode] = levels(Float32Array.from(run.output));
        }
      } finally {
        await browser.close();
      }
    }
    t.diagnostic(JSON.stringify(runs));
    for (const name of ["loud", "quiet"]) {
      for (const mode of modes) assert.equal(runs[name][mode].clipped, 0, `${name}, ${mode}: samples at full scale`);
    }
  });

  // The limiter holds a burst far beyond full scale below it, passes what is below its threshold
  // at its own level, and lets go of the burst within 150 ms: the voice around a peak is not
  // pulled down for long (no pumping).
  test("the player's limiter: peaks held below full scale, the rest at its level", async (t) => {
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser, `${server.origin}/audio.html`);
      const r = await page.evaluate(() => window.audioTest.limiterRun());
      t.diagnostic(JSON.stringify(r));
      assert.equal(r.limited, true);
      assert.ok(r.peak < 0.95, `peak ${r.peak}`);
      assert.ok(Math.abs(20 * Math.log10(r.toneGain)) < 0.1, `below the threshold the tone gains ${r.toneGain}`);
      assert.ok(r.recoveredAfterS !== null && r.recoveredAfterS < 0.15, `back to its level ${r.recoveredAfterS} s after the burst`);
    } finally {
      await browser.close();
    }
  });
});

/** Peak, RMS and the count of samples at or beyond full scale. */
function levels(samples) {
  let peak = 0;
  let sum = 0;
  let clipped = 0;
  for (const s of samples) {
    const a = Math.abs(s);
    peak = Math.max(peak, a);
    sum += a * a;
    if (a >= 1) clipped++;
  }
  return { peak: Number(peak.toFixed(3)), rms: Number(Math.sqrt(sum / Math.max(1, samples.length)).toFixed(4)), clipped };
}

describe("in an engine that reports no WebAssembly SIMD", () => {
  test("the plain build is fetched and works", async () => {
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext();
      await context.addInitScript(() => {
        WebAssembly.validate = () => false;
      });
      const page = await context.newPage();
      const seen = [];
      page.on("request", (r) => seen.push(new URL(r.url()).pathname));
      await page.goto(`${server.origin}/audio.html`);
      await page.waitForFunction(() => window.audioTest !== undefined);
      const report = await page.evaluate(() => window.audioTest.loadReport());
      assert.equal(report.simd, false);
      assert.ok(report.exports.includes("opus_encode") && report.exports.includes("opus_decode"));
      const wasm = seen.filter((p) => p.endsWith(".wasm"));
      assert.equal(wasm.length, 1);
      assert.match(wasm[0], /^\/assets\/opus-[\w-]{8}\.wasm$/);
      const tone = await page.evaluate(() => window.audioTest.tonePackets(5));
      const pcm = await page.evaluate((p) => window.audioTest.decodePackets(p), tone);
      assert.equal(pcm.length, 5 * 960);
    } finally {
      await browser.close();
    }
  });
});

describe("the microphone scan over the fake inputs", () => {
  test("completes and picks an input the player speaks into on the prompts", { timeout: 60_000 }, async () => {
    // Speech well inside each 1.5 s speak segment (4.0–5.5 s and 9.5–11 s of the scan), so the
    // few hundred milliseconds that opening the probes takes keep it there.
    const file = timedSpeech(fixtures, "scan", [[4.45, 0.8], [9.95, 0.8]], 13);
    const browser = await launchBrowser({ micFile: file, noLoop: true });
    try {
      const page = await openPage(browser, `${server.origin}/audio.html`);
      const run = await page.evaluate(() => window.audioTest.scanRun());
      assert.equal(run.result.kind, "found", JSON.stringify(run));
      assert.ok(run.devices.includes(run.result.label), JSON.stringify(run));
      assert.deepEqual(run.phases, ["opening", "measuring", "countdown", "listening", "after"]);
    } finally {
      await browser.close();
    }
  });
});

describe("the playback scheduler's timing", () => {
  test("first frame, abutting buffers, drain limit, cut at the horizon, volume and mode", async (t) => {
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser, `${server.origin}/audio.html`);
      const r = await page.evaluate(() => window.audioTest.schedulerRun());
      t.diagnostic(JSON.stringify(r));
      assert.deepEqual(
        [r.beforeStart.buffered, r.beforeStart.dropped, r.beforeStart.played],
        [100, 50, 0],
        "frames before start wait, at most 100",
      );
      assert.ok(Math.abs(r.startedVolume - 0.3) < 1e-6);
      assert.deepEqual(r.startedMode, ["full", "full"]);
      assert.deepEqual(r.volumes, [1, 0]);
      // Not before the 60 ms target (later only by timer delays, which a busy machine stretches).
      assert.ok(r.firstPopAfterMs >= 59 && r.firstPopAfterMs < 500, `popped after ${r.firstPopAfterMs} ms`);
      assert.ok(r.firstLeadS > 0 && r.firstLeadS <= 0.0201, `first buffer ${r.firstLeadS} s ahead`);
      assert.ok(r.steady.gapsS < 1e-9, `gap between buffers ${r.steady.gapsS} s`);
      assert.ok(r.steady.maxAheadS <= 0.1 + 0.02 + 0.021, `scheduled ${r.steady.maxAheadS} s ahead`);
      // The drain stops at the first buffer that reaches 0.5 s beyond the audio clock, read
      // somewhere between the two readings around it.
      assert.ok(r.drain.overFromS >= 0 && r.drain.overToS < 0.021, JSON.stringify(r.drain));
      // The rest is kept and played as the clock gets there: the whole 2 s, none dropped.
      assert.ok(r.drain.stats.buffered > 50, JSON.stringify(r.drain));
      assert.equal(r.drained.stats.buffered, 0, JSON.stringify(r.drained));
      assert.equal(r.drained.stats.dropped, r.drain.stats.dropped, "nothing dropped");
      assert.equal(r.drained.stats.played - r.drain.stats.played, r.drain.stats.buffered, "every frame held played");
      assert.ok(r.drained.heldS >= 1.99, `${r.drained.heldS} s played from the drain`);
      assert.ok(r.cut.playheadOverS <= 1e-3 && r.cut.latestEndOverS <= 1e-3 && r.cut.latestStartOverS <= 1e-3, JSON.stringify(r.cut));
      assert.equal(r.fxEndsWhileNewTransmission, 0, "no squelch end inside the next transmission");
      assert.equal(r.fxEndsAfterEnd, 1);
    } finally {
      await browser.close();
    }
  });
});

describe("after a long silence", () => {
  test("both contexts sleep, and a transmission is heard from its first 100 ms", { timeout: 120_000 }, async (t) => {
    const browser = await launchBrowser({ micFile: voiceFile(fixtures, "voice") });
    try {
      const page = await openPage(browser, `${server.origin}/audio.html`);
      const run = await page.evaluate(() => window.audioTest.wakeRun(60_000));
      assert.equal(run.result.supported, true, run.result.detail);
      assert.deepEqual(run.errors, []);
      assert.deepEqual(run.states, { player: "suspended", capture: "suspended", sleeping: [true, true] });
      assert.equal(run.playerClockMoved, 0, "the sleeping player's clock stands still");
      // Where what the player put out was taken in, placed by its level contour in the
      // microphone's recording, 400 ms at a time from every 100 ms of the first 800 ms heard.
      // The sound must follow what the microphone took in from the moment the gate opened: a
      // capture that woke late would start later, one that played out what its source had
      // queued while asleep would start with older sound and stay behind; either moves every
      // stretch alike. The transmission's place is where most stretches are placed in 1.7 s of
      // recording (the first is placed wrong now and then: the codec's start and the capture's
      // first frame do not always keep its contour). Each stretch is then looked for within
      // 30 ms of that place, where it must keep its contour: while the two clocks settle after
      // the wake, the player's queue may run dry once for a few milliseconds and move what
      // follows by that much, so a stretch across that gap keeps its contour only near its
      // place, and a search through the whole recording may find a false likeness for it; near
      // a wrong place the likeness stays well under the 0.6 asked for.
      // The recording's own latency differs from the capture's by some tens of milliseconds
      // either way, which the bound allows for.
      const output = Float32Array.from(run.output);
      const source = Float32Array.from(run.source);
      assert.ok(output.length >= 38400, `${output.length} samples heard`);
      const length = 19200;
      const msOf = (offset, fromMs) => ((offset + run.sourceFrom) / 48000) * 1000 - fromMs;
      const starts = [0, 100, 200, 300, 400];
      const place = starts
        .map((from) => msOf(bestContourPlace(output.subarray(from * 48), source, length).offset, from))
        .sort((a, b) => a - b)[2];
      const stretches = starts.map((from) => {
        const start = Math.max(0, Math.round(((place + from) / 1000) * 48000) - run.sourceFrom - 1440);
        const m = bestContourPlace(output.subarray(from * 48), source.subarray(start, start + length + 2880), length);
        return { fromMs: from, r: m.r, ms: msOf(start + m.offset, from) };
      });
      const kept = (p) => p.r > 0.6;
      t.diagnostic(
        `heard as taken in ${place.toFixed(1)} ms after the gate opened; the stretches near it: ` +
          stretches.map((p) => `${p.fromMs}: ${p.ms.toFixed(0)} ms (r ${p.r.toFixed(2)})`).join(", "),
      );
      assert.ok(stretches.filter(kept).length >= 4, "at most one stretch may lose its contour");
      assert.ok(kept(stretches[1]), "the stretch from 100 ms on keeps its contour");
      assert.ok(place > -90 && place < 60, `the sound heard was taken in ${place.toFixed(1)} ms after the gate opened`);
    } finally {
      await browser.close();
    }
  });
});

describe("the sound cues", () => {
  test("stay silent before the first gesture; then rotate through a pool of four at their volume", async () => {
    const browser = await launchBrowser({ audible: true });
    try {
      const page = await browser.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(e.message));
      await page.goto(`${server.origin}/audio.html?cue-before-gesture`);
      const before = await page.evaluate(() => window.cueBeforeGesture);
      assert.equal(before.played.length, 1, "the chirp was tried");
      assert.equal(before.playing, 0, "refused by the autoplay rule");
      await page.mouse.click(10, 10);
      const after = await page.evaluate(() => window.audioTest.cueRun("after"));
      const chirps = after.played.filter((p) => p.src.startsWith("radio_transmission-"));
      assert.equal(chirps.length, 5);
      assert.deepEqual(chirps.map((c) => c.at), [0, 1, 2, 3, 0], "four elements in turn; the fifth play restarts the first");
      assert.ok(chirps.every((c) => Math.abs(c.volume - 0.7) < 1e-6));
      const alarm = after.played.filter((p) => p.src.startsWith("panic-"));
      assert.equal(alarm.length, 1);
      assert.ok(Math.abs(alarm[0].volume - 0.85) < 1e-6);
      assert.ok(after.playing >= 2, `${after.playing} elements playing`);
      assert.deepEqual(errors, []);
    } finally {
      await browser.close();
    }
  });
});

// Warm presses (the capture awake from the one before), two granted at once and one after
// 150 ms, when what was said since the press has already reached the capture.
const PRESSES = [
  { restMs: 1500, grantMs: 5, holdMs: 2000 },
  { restMs: 1500, grantMs: 5, holdMs: 2000 },
  { restMs: 1000, grantMs: 150, holdMs: 2000 },
];

// Each end of what was sent placed in the microphone's recording (in ms after the press and
// the release): the median of five 300 ms stretches, 0 to 400 ms in from that end, with the least
// likeness of the five, and each stretch's place (to tell a stray from a false likeness). Five,
// as stretches 100 ms apart share most of their sound, and two of them once agreed on a false
// place, 470 ms before a start whose third stretch and end lay where they were said.
const STRETCHES_IN_MS = [0, 100, 200, 300, 400];

function placeEnds(rec, talks) {
  const stretch = 300 * 48;
  const median = (places) => {
    const ms = places.map((p) => p.ms).sort((a, b) => a - b)[Math.floor(places.length / 2)];
    return { ms, r: Math.min(...places.map((p) => p.r)), each: places.map((p) => p.ms.toFixed(0)).join("/") };
  };
  return talks.map((talk) => {
    const pcm = Float32Array.from(talk.pcm, (s) => s / 32768);
    const start = median(STRETCHES_IN_MS.map((inMs) => {
      const p = rec.place(pcm.subarray(inMs * 48), talk.pressed, { lengthMs: 300, beforeMs: 1000, afterMs: 700 });
      return { ms: p.ms - inMs, r: p.r };
    }));
    const end = median(STRETCHES_IN_MS.map((inMs) => {
      const to = pcm.length - inMs * 48;
      const p = rec.place(pcm.subarray(to - stretch, to), talk.released, { lengthMs: 300, beforeMs: 1500, afterMs: 500 });
      return { ms: p.ms + 300 + inMs, r: p.r };
    }));
    return { start, end, stoppedAfterMs: talk.stoppedAfterMs, frames: talk.frames };
  });
}

// Where an end was placed, its stretches' places and their least likeness (near 0: silence was
// sent, which is placed anywhere).
const placeText = (end) => `${end.ms.toFixed(0)} ms (${end.each}, r ${end.r.toFixed(2)})`;

const showEnds = (places) =>
  places
    .map((p) => `start ${placeText(p.start)}, end ${placeText(p.end)}, tx_stop ${p.stoppedAfterMs.toFixed(0)} ms after the release, ${p.frames} frames`)
    .join("; ");

function assertEnds(places, { startMs, endMs: [earliest, latest] }) {
  for (const [i, p] of places.entries()) {
    assert.ok(Math.abs(p.start.ms) <= startMs, `press ${i + 1}: the start sent was said ${placeText(p.start)} after the press`);
    assert.ok(p.end.ms >= earliest && p.end.ms <= latest, `press ${i + 1}: the end sent was said ${placeText(p.end)} after the release`);
  }
}

describe("from a PulseAudio microphone, what is sent is what it said from the press to the release", () => {
  let pulse;
  let rec;
  // The voice's file is this run's own: the player reads it as it plays, and another run writing
  // a file of the same name anew ended this one's voice early (its later presses took in silence).
  const voiceDir = mkdtempSync(join(tmpdir(), "qv-pulse-voice-"));
  before(async () => {
    pulse = await startPulse();
    pulse.play(voiceFile(voiceDir, "voice-long", 90));
    rec = await recordMicrophone(pulse.microphone, pulse.env);
  });
  after(async () => {
    rec?.stop();
    await pulse?.stop();
    rmSync(voiceDir, { recursive: true, force: true });
  });

  // The presses made in each engine, taking its microphone from this PulseAudio server. In
  // Chromium the first waits until the capture has surely begun to deliver: its first output
  // stream here takes up to a second and a half to start, and what is said before then never
  // reaches the page.
  const engines = [
    ["WebKit", WEBKIT_BOUNDS, async () => {
      // The web process as the desktop host runs it: off JavaScriptCore's optimizing WebAssembly
      // tier, whose compile of the codec as it turns hot in the first transmission held the
      // capture up for up to a second on two cores (a start 320 ms late, a stall mid-press).
      const env = { ...pulse.env, JSC_useOMGJIT: "false" };
      const wk = await launchWebKit({ width: 500, height: 400, mockCapture: false, args: ["--enable-media-stream=true"], env });
      try {
        await wk.navigate(`${server.origin}/audio.html`);
        await wk.waitFor(() => window.audioTest !== undefined);
        return await wk.executeAsync((p) => window.audioTest.talkRun(p), PRESSES);
      } finally {
        await wk.close();
      }
    }],
    ["Chromium", CHROMIUM_BOUNDS, async () => {
      const browser = await launchBrowser({ env: pulse.env });
      try {
        const page = await openPage(browser, `${server.origin}/audio.html`);
        const presses = [{ ...PRESSES[0], restMs: 3000 }, ...PRESSES.slice(1)];
        return await page.evaluate((p) => window.audioTest.talkRun(p), presses);
      } finally {
        await browser.close();
      }
    }],
  ];

  for (const [engine, bounds, talk] of engines) {
    test(`in ${engine}`, { timeout: 90_000 }, async (t) => {
      const run = await talk();
      assert.equal(run.result.supported, true, run.result.detail);
      assert.deepEqual(run.errors, []);
      const places = placeEnds(rec, run.talks);
      t.diagnostic(showEnds(places));
      assertEnds(places, bounds);
    });
  }
});
