// The product end to end in web mode: three radios (the built front end served by the real
// dispatch server) in Chromium with fake microphones, driven only through their own controls
// and asserted by what their LCDs show and what the others hear. One scenario walks the steps
// in order on the same radios, so the suite pays for the start-up once.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./support/browser.mjs";
import { admin, serverBinary, startDispatch } from "./support/dispatch.mjs";
import { scriptedSpeech, timedSpeech } from "./support/fixtures.mjs";
import { blockPopups, CODE_SHOWN, Dispatcher, pairByTap, Radio, unpluggableMic } from "./support/product.mjs";
import { bestLag, levelGrid, rms } from "./support/signal.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const webRoot = join(root, "web/dist");
const fixtures = fileURLToPath(new URL("../out/fixtures", import.meta.url));
const artefacts = fileURLToPath(new URL("../../build/test-artefacts/product", import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let talkers; // A and B speak a script that does not repeat while the suite runs
let scanner; // C's microphone speaks only on the scan's prompts
const keys = {};
const radios = {};

before(async () => {
  assert.ok(existsSync(serverBinary), `the dispatch server is built: ${serverBinary}`);
  assert.ok(existsSync(join(webRoot, "index.html")), "the front end is built");
  server = await startDispatch({ webRoot });
  const a = (...args) => admin(server.dataDir, ...args);
  await a("community-add", "qv", "Quenvale Test");
  await a("department-add", "qv", "LEO", "Law Enforcement");
  await a("channel-add", "qv", "106900", "LEO RTO");
  await a("channel-add", "qv", "92600", "FD RTO");
  await a("channel-add", "qv", "155475", "LEO TAC", "--access", "LEO");
  for (const callsign of ["1A-12", "1A-14", "1A-16"]) {
    keys[callsign] = /key: (\S+)/.exec(await a("unit-add", "qv", callsign, "--departments", "LEO"))[1];
  }
  keys.DISPATCH = /key: (\S+)/.exec(await a("unit-add", "qv", "DISPATCH", "--dispatcher"))[1];
  talkers = await launchBrowser({ micFile: scriptedSpeech(fixtures, "script") });
  const prompts = timedSpeech(fixtures, "product-scan", [[4.45, 0.8], [9.95, 0.8]], 13);
  scanner = await launchBrowser({ micFile: prompts, noLoop: true });
});

after(async () => {
  for (const r of Object.values(radios)) await r.close().catch(() => {});
  await talkers?.close();
  await scanner?.close();
  await server?.stop();
});

// In a browser no talk key works: the idle screen names the PTT button.
const IDLE_106 = /LEO RTO.*HOLD PTT TO TALK/;
const IDLE = /HOLD PTT TO TALK/;

describe("the radio, end to end", { concurrency: false }, () => {
  test("an unpaired radio whose pop-up was blocked is approved by tapping its code, and tunes by itself", { timeout: 90_000 }, async () => {
    mkdirSync(artefacts, { recursive: true });
    for (const [name, callsign, options] of [
      ["A", "1A-12", { viewport: { width: 390, height: 844 } }],
      ["B", "1A-14", { initScripts: [blockPopups, unpluggableMic] }],
    ]) {
      const radio = (radios[name] = await Radio.open(talkers, server.origin, name, { initScripts: [blockPopups], ...options }));
      if (name === "A") {
        await radio.waitLcd(/TAP CODE TO APPROVE/, 30000);
        await radio.page.screenshot({ path: join(artefacts, "chromium-pairing-390x844.png") });
      }
      await pairByTap(radio, keys[callsign]);
      // The first run's set-up wizard covers the screen once linked; BACK leaves it.
      await radio.waitLcd(/SETUP/);
      await radio.press("Back");
      const lcd = await radio.waitLcd(IDLE_106);
      assert.match(lcd, /106\.900|LEO RTO/);
    }
  });

  test("the set-up wizard's first run finds the speaking microphone beside a silent one", { timeout: 90_000 }, async () => {
    const c = (radios.C = await Radio.open(scanner, server.origin, "C", { silentMic: true, initScripts: [blockPopups] }));
    await pairByTap(c, keys["1A-16"]);
    await c.waitLcd(/SETUP/);
    await c.waitLcd(/SAY HELLO IN|HELLO IN/, 20000);
    const found = await c.waitLcd(/GOT IT|CAN'T HEAR|TRY AGAIN/, 30000);
    assert.match(found, /GOT IT/, found);
    assert.doesNotMatch(found, /DESK/i, "the silent microphone is not the one found");
    // In a browser there is no talk key to catch: the microphone step leads to the end, which
    // names the PTT button instead of a key and a show/hide shortcut.
    await c.press("Select");
    const done = await c.waitLcd(/ALL SET/);
    assert.match(done, /HOLD PTT TO TALK/);
    assert.match(done, /PTT IS ON THE LEFT/);
    assert.doesNotMatch(done, /HIDES|TALK KEY/);
    await c.waitLcd(IDLE_106, 10000);
  });

  test("A holds talk and B hears A's speech; C is refused as busy meanwhile", { timeout: 60_000 }, async (t) => {
    const { A, B, C } = radios;
    const quietFrom = Date.now();
    await sleep(1500);
    const quiet = await B.heard(quietFrom, Date.now());
    // With the floor free B's player sleeps: its output records nothing, or silence while it
    // falls asleep.
    assert.equal(rms(quiet.samples), 0, "nothing is heard while the floor is free");
    assert.equal(await B.outputState(), "suspended", "B's player sleeps while nobody talks");

    await A.down("Push to talk");
    await A.waitLcd(/TX/);
    const talkFrom = Date.now();
    await B.waitLcd(/RX.*1A-12/);
    await C.down("Push to talk");
    const denied = await C.waitLcd(/BUSY|E31/);
    await C.up();
    assert.match(denied, /E31/);
    // Six seconds of A's speech at least: the shorter the stretch, the likelier another stretch
    // of speech follows B's output nearly as well.
    await sleep(talkFrom + 6000 - Date.now());
    const talkTo = Date.now();
    await A.up();
    await B.waitLcd(IDLE_106);

    const speech = await B.heard(talkFrom, talkTo);
    const level = rms(speech.samples);
    assert.ok(level > 0.01, `speech level ${level} in ${speech.blocks.length} blocks; B's output ${await B.outputState()}`);
    // B's output against what A's microphone took in: the level contours on the wall clock.
    // B plays a frame that came late late, and every frame after it, so B's delay grows with
    // each stall the transmission meets, most on a busy machine. So B's output is taken until its
    // player has fallen asleep, with all it was sent played, and the delay is looked for up to
    // the 2 s its jitter buffer can hold.
    // A's microphone speaks a script whose sentences differ; the transmission's input turned by
    // half its length (other words of the script, in the same stretch's pauses and levels), and
    // the same input backwards, have the same level statistics but other syllables in their
    // places: at the delay B plays with (give or take 100 ms), B must follow the one it was sent.
    await B.waitOutputAsleep(10000);
    const heardTo = Date.now();
    const heardGrid = levelGrid((await B.heard(talkFrom, heardTo)).blocks, talkFrom, heardTo);
    const said = levelGrid((await A.heard(talkFrom, talkTo, "in")).blocks, talkFrom, talkTo);
    const match = bestLag(said, heardGrid, Math.min(200, heardGrid.length - said.length));
    const near = (input) => bestLag(input, heardGrid, match.lag + 10, Math.max(0, match.lag - 10));
    const half = Math.floor(said.length / 2);
    const turned = near(Float64Array.from([...said.subarray(half), ...said.subarray(0, half)]));
    const backwards = near(said.slice().reverse());
    // Each third of the input placed on its own tells a delay that changed within the
    // transmission (a stall that B then plays late) from output that does not follow the input.
    const thirds = [0, 1, 2]
      .map((k) => {
        const part = said.subarray(k * 200, (k + 1) * 200);
        const m = bestLag(part, heardGrid.subarray(k * 200), Math.min(300, heardGrid.length - k * 200 - part.length));
        return `${2 * k}-${2 * k + 2} s of A's input: ${m.r.toFixed(2)} at ${m.lag * 10} ms`;
      })
      .join(", ");
    t.diagnostic(
      `B heard ${level.toFixed(4)} rms; contour correlation with A's input ${match.r.toFixed(3)} at ${match.lag * 10} ms, ` +
        `with A's input turned by half ${turned.r.toFixed(3)}, backwards ${backwards.r.toFixed(3)}`,
    );
    // The right input must correlate clearly, and clearly better than either decoy; the margin
    // over the input backwards is the smaller, since a stretch of speech can be loud in the
    // middle, nearly the same both ways.
    assert.ok(
      match.r > 0.4,
      `contour correlation ${match.r.toFixed(3)} at ${match.lag * 10} ms (${said.filter((x) => x > -60).length} cells of A's input heard, ${heardGrid.filter((x) => x > -60).length} of B's output; ${thirds})`,
    );
    assert.ok(match.r - turned.r > 0.25, `right ${match.r.toFixed(3)}, turned by half ${turned.r.toFixed(3)}`);
    assert.ok(match.r - backwards.r > 0.1, `right ${match.r.toFixed(3)}, backwards ${backwards.r.toFixed(3)}`);
  });

  test("an emergency is raised with a tap and ended with a hold", { timeout: 30_000 }, async () => {
    const { A } = radios;
    await A.press("Emergency");
    await A.waitLcd(/EMER/);
    // The hold completes on an animation frame at or after 1.5 s; a loaded machine's frames
    // come late, so the mouse stays down well beyond that.
    await A.hold("Cancel emergency (hold)", 3000);
    await A.waitLcd(IDLE_106);
  });

  test("deafened, B hears nothing of A; hearing all again, B hears A", { timeout: 40_000 }, async () => {
    const { A, B } = radios;
    await B.press("Deafen");
    await B.waitLcd(/DEAFENED/);
    await A.down("Push to talk");
    // Holding the on-screen button, A is told to let go of it, not of a key.
    assert.match(await A.waitLcd(/TX/), /RELEASE PTT TO STOP/);
    const from = Date.now();
    // B shows that the channel is busy, not that it hears A: no RX, and its RX lamp stays dark.
    const busy = await B.waitLcd(/BUSY/);
    assert.match(busy, /1A-12/);
    assert.match(busy, /DEAFENED/);
    assert.doesNotMatch(busy, /\bRX\b/);
    const rxLamp = () => B.page.$eval(".rad-led--rx", (led) => led.parentElement.classList.contains("is-on"));
    assert.equal(await rxLamp(), false);
    await B.page.screenshot({ path: join(artefacts, "chromium-deafened-busy.png") });
    await sleep(2000);
    await A.up();
    const deaf = await B.heard(from, Date.now());
    assert.ok(rms(deaf.samples) < 1e-4, `heard ${rms(deaf.samples)} while deafened`);
    await B.press("Deafen");
    await B.waitLcd(/HEARING ALL/);
    await A.down("Push to talk");
    await A.waitLcd(/TX/);
    const again = Date.now();
    await sleep(2000);
    await A.up();
    assert.ok(rms((await B.heard(again, Date.now())).samples) > 0.01, "heard again");
  });

  test("a dispatcher whispers to B and mutes A with a countdown", { timeout: 40_000 }, async () => {
    const { A, B } = radios;
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH);
    try {
      const units = await dispatch.request("units", undefined, "units");
      const unit = (callsign) => units.data.units.find((u) => u.callsign === callsign);
      await dispatch.request("whisper_begin", { device: unit("1A-14").device }, "ok");
      await B.waitLcd(/DISPATCH.*PRIVATE/);
      await dispatch.request("whisper_end", undefined, "ok");
      await B.waitLcd(IDLE_106);

      await dispatch.request("mute", { callsign: "1A-12", seconds: 30 }, "ok");
      const first = await A.waitLcd(/MUTED - DISPATCH.*BACK IN 0:[0-3]\d/);
      const seconds = (text) => Number(/BACK IN 0:(\d\d)/.exec(text)[1]);
      await sleep(2200);
      const later = await A.lcd();
      assert.ok(seconds(later) < seconds(first), `${first} then ${later}`);
      await A.down("Push to talk");
      await A.waitLcd(/MUTED/);
      await A.up();
      await dispatch.request("unmute", { callsign: "1A-12" }, "ok");
      await A.waitLcd(/HOLD PTT TO TALK/);
    } finally {
      dispatch.close();
    }
  });

  test("a channel-list change made with the admin command retunes the radios by themselves", { timeout: 40_000 }, async () => {
    await admin(server.dataDir, "channel-remove", "qv", "106900");
    for (const r of Object.values(radios)) await r.waitLcd(/FD RTO.*HOLD PTT TO TALK/, 20000);
    await admin(server.dataDir, "channel-add", "qv", "81000", "TOW");
    await sleep(2500);
    for (const r of Object.values(radios)) assert.match(await r.lcd(), /FD RTO/, "a new channel leaves the tuned one");
  });

  test("the server killed while A transmits and started again: the radios heal without a click; A, held on, is asked for a fresh press", { timeout: 60_000 }, async () => {
    const { A, B, C } = radios;
    const { port, dataDir } = server;
    await A.down("Push to talk");
    await A.waitLcd(/TX/);
    await server.kill();
    for (const r of Object.values(radios)) await r.waitLcd(/NO SIGNAL|LINK/, 20000);
    server = await startDispatch({ webRoot, port, dataDir });
    for (const r of [B, C]) await r.waitLcd(/FD RTO.*HOLD PTT TO TALK/, 40000);
    // The lost link ended A's transmission; holding on sends nothing once it is back.
    await A.waitLcd(/FD RTO.*PRESS PTT AGAIN/, 40000);
    await A.page.screenshot({ path: join(artefacts, "chromium-press-again-390x844.png") });
    await sleep(1500);
    assert.match(await A.lcd(), /FD RTO.*PRESS PTT AGAIN/);
    assert.doesNotMatch(await B.lcd(), /RX/, "nothing of A reaches B");
    await A.up();
    await A.waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    assert.doesNotMatch(await A.lcd(), /TX/);
  });

  test("a device revoked with the admin command brings its radio back to pairing", { timeout: 40_000 }, async () => {
    const listing = await admin(server.dataDir, "devices", "qv");
    const id = /device (\d+) community qv unit 1A-16 paired \d+$/m.exec(listing)[1];
    // The radios share one address, whose budget of new codes is spent here: the server
    // refuses C's first requests for a code (429). That is an answer, so C waits for its code
    // and never reads the server as unreachable.
    let refused = false;
    for (let i = 0; i < 40 && !refused; i++) {
      refused = (await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" })).status === 429;
    }
    assert.ok(refused, "the per-address limit on new codes was reached");
    await admin(server.dataDir, "revoke", id);
    await radios.C.waitLcd(/PAIR/, 20000);
    const end = Date.now() + 20000;
    for (let text; !CODE_SHOWN.test((text = await radios.C.lcd())); await sleep(100)) {
      assert.doesNotMatch(text, /CAN'T REACH|E40/, "a refusing server reads as unreachable");
      assert.ok(Date.now() < end, `no code after the refusals: "${text}"`);
    }
    assert.match(await radios.A.lcd(), /FD RTO/, "the other radios stay as they are");
  });

  /** Keys a frequency on the radio's keypad: its digits, then # (SEND). */
  const keyIn = async (radio, digits) => {
    for (const digit of digits) await radio.press(digit);
    await radio.press("# SEND");
  };

  test("a refused frequency says so once; the entry after it, after CLR and after an invalid entry, starts clean", { timeout: 30_000 }, async () => {
    const { A } = radios;
    await keyIn(A, "123450");
    const refused = await A.waitLcd(/NOT A CHANNEL/);
    assert.match(refused, /123\.450/);
    await A.page.screenshot({ path: join(artefacts, "chromium-refused-frequency-390x844.png") });
    await A.waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    await A.press("9");
    const next = await A.waitLcd(/ENTER/);
    assert.doesNotMatch(next, /NOT A CHANNEL/);
    await A.press("* CLR");
    await A.press("8");
    assert.doesNotMatch(await A.waitLcd(/ENTER/), /NOT A CHANNEL/);
    await A.press("* CLR");
    await A.waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    // Five digits are not a channel; the digit typed after # starts a new entry.
    for (const digit of "81000") await A.press(digit);
    await A.press("# SEND");
    assert.match(await A.waitLcd(/NOT A CHANNEL/), /810\.00-/);
    await A.press("8");
    const fresh = await A.waitLcd(/8--\.---/);
    assert.doesNotMatch(fresh, /NOT A CHANNEL|810/);
    await A.press("* CLR");
    await A.waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    // An incomplete entry's refusal shows as long as a refusal does, then the channel again.
    await keyIn(A, "10");
    assert.match(await A.waitLcd(/NOT A CHANNEL/), /10-\.---/);
    const refusedAt = Date.now();
    await A.waitLcd(/FD RTO.*HOLD PTT TO TALK/, 5000);
    assert.ok(Date.now() - refusedAt >= 1000, `the refusal showed for ${Date.now() - refusedAt} ms`);
  });

  test("after tuning by keypad the menu names that channel", { timeout: 30_000 }, async () => {
    const { A } = radios;
    await keyIn(A, "081000");
    await A.waitLcd(/TOW.*HOLD PTT TO TALK/);
    await A.press("Menu");
    for (let i = 0; i < 3; i++) await A.press("Down");
    const menu = await A.waitLcd(/CHANNEL/);
    assert.match(menu, /TOW/);
    assert.doesNotMatch(menu, /FD RTO/);
    await A.page.screenshot({ path: join(artefacts, "chromium-menu-after-keypad-390x844.png") });
    await A.press("Menu");
    await A.waitLcd(/TOW.*HOLD PTT TO TALK/);
  });

  test("a microphone pulled out mid-use: the radio recovers on the default and another is chosen", { timeout: 40_000 }, async (t) => {
    const { B } = radios;
    // The menu opens on the row it was left on; the cursor (>) goes to the MIC row.
    const micRow = async () => {
      await B.press("Menu");
      await B.waitLcd(/MENU/);
      for (let i = 0; i < 7 && !/> MIC/.test(await B.lcd()); i++) await B.press("Down");
      return B.waitLcd(/> MIC/);
    };
    const first = await micRow();
    await B.press("Right");
    const chosen = await B.waitLcd(/> MIC .*INPUT 1/i);
    await B.press("Menu");
    t.diagnostic(`chosen: ${chosen}`);
    const pulled = await B.page.evaluate(() => window.__qvUnplug());
    assert.match(pulled, /Audio Input 1/);
    await B.waitLcd(/MIC READY|USING DEFAULT/, 15000);
    const shown = await micRow();
    assert.match(shown, /> MIC .*DEFAULT/i, `${first} / ${shown}`);
    await B.press("Right");
    await B.waitLcd(/> MIC .*INPUT 2/i);
    await B.press("Menu");
    await sleep(1000);
    const idle = await B.waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    assert.doesNotMatch(idle, /NO MIC|E1\d/);
  });

  test("a second tab on A's pairing takes the radio over; the first says it is open elsewhere and stays off", { timeout: 60_000 }, async () => {
    // Last of the scenario, as A's page is loaded again at its end.
    const { A } = radios;
    const second = new Radio("A's second tab", A.context, await A.context.newPage());
    try {
      await second.page.goto(`${server.origin}/`);
      await second.waitLcd(IDLE);
      const elsewhere = /OPEN ELSEWHERE RELOAD TO USE HERE/;
      await A.waitLcd(elsewhere);
      await A.page.screenshot({ path: join(artefacts, "chromium-open-elsewhere.png") });
      // Past the longest reconnect delay (11.5 s) neither takes the other's place.
      const until = Date.now() + 13_500;
      while (Date.now() < until) {
        assert.match(await A.lcd(), elsewhere);
        assert.match(await second.lcd(), IDLE);
        await sleep(250);
      }
    } finally {
      await second.page.close();
    }
    // A reload takes the radio back.
    await A.page.reload();
    await A.waitLcd(IDLE);
  });
});
