// The product's main road in WebKit (Debian's MiniBrowser through WebKitWebDriver), as a phone
// browser runs it: web mode at a phone's size, pop-ups blocked, its microphone a PulseAudio
// server's into which a spoken script is played. The radio is paired by tapping the code on its
// screen (the approval page opens in a second window from that tap), then tuned, heard by a radio
// in Chromium, tuned by keypad, read in the menu, and an emergency raised and ended.
// Screenshots of each stage, upright and sideways, are kept under build/test-artefacts/webkit.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./support/browser.mjs";
import { admin, serverBinary, startDispatch } from "./support/dispatch.mjs";
import { readWav, scriptedSpeech } from "./support/fixtures.mjs";
import { blockPopups, pairByTap, Radio } from "./support/product.mjs";
import { startPulse } from "./support/pulse.mjs";
import { bestLag, levelContour, rms } from "./support/signal.mjs";
import { launchWebKit } from "./support/webkit.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const webRoot = join(root, "web/dist");
const artefacts = join(root, "build/test-artefacts/webkit");
const fixtures = join(root, "e2e/out/fixtures");
// MiniBrowser's window is at least 447 px wide: the narrowest phone it can be.
const UPRIGHT = [447, 844];
const SIDEWAYS = [844, 390];
// In a browser no talk key works: the idle screen names the PTT button.
const IDLE_106 = /LEO RTO.*HOLD PTT TO TALK/;

let server;
let wk;
let pulse;
let chromium;
let unitKey;
let listenerKey;

before(async () => {
  assert.ok(existsSync(serverBinary), `the dispatch server is built: ${serverBinary}`);
  assert.ok(existsSync(join(webRoot, "index.html")), "the front end is built");
  mkdirSync(artefacts, { recursive: true });
  server = await startDispatch({ webRoot });
  const a = (...args) => admin(server.dataDir, ...args);
  await a("community-add", "qv", "Quenvale Test");
  await a("channel-add", "qv", "106900", "LEO RTO");
  await a("channel-add", "qv", "92600", "FD RTO");
  unitKey = /key: (\S+)/.exec(await a("unit-add", "qv", "1A-12"))[1];
  listenerKey = /key: (\S+)/.exec(await a("unit-add", "qv", "1A-14"))[1];
  pulse = await startPulse();
  [wk, chromium] = await Promise.all([
    launchWebKit({ width: UPRIGHT[0], height: UPRIGHT[1], mockCapture: false, args: ["--enable-media-stream=true"], env: pulse.env }),
    launchBrowser(),
  ]);
});

after(async () => {
  if (wk) {
    const messages = await wk.consoleMessages().catch(() => []);
    for (const m of messages.filter((m) => m.level === "pageerror" || m.level === "error")) {
      console.error(`[webkit ${m.level}] ${m.text}`);
    }
    await wk.close();
  }
  await chromium?.close();
  await pulse?.stop();
  await server?.stop();
});

const lcd = () => wk.execute(() => (document.querySelector(".rad-screen")?.innerText ?? "").replace(/\s+/g, " ").trim());

async function waitLcd(pattern, timeout = 15_000) {
  const end = Date.now() + timeout;
  let text = "";
  while (Date.now() < end) {
    text = await lcd();
    if (pattern.test(text)) return text;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the LCD never matched ${pattern}; it shows "${text}"`);
}

const button = (label) => `button[aria-label="${label}"]`;
const press = (label) => wk.click(button(label));

const painted = () => wk.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Screenshots of the page upright and sideways, back upright after, each once it is painted. */
async function shoot(name) {
  // A screenshot shows the last painted frame, which may not hold the latest change yet.
  await painted();
  await wk.screenshot(join(artefacts, `${name}-${UPRIGHT.join("x")}.png`));
  await wk.setContentSize(...SIDEWAYS);
  await wk.waitFor(() => innerWidth > innerHeight);
  await painted();
  await wk.screenshot(join(artefacts, `${name}-${SIDEWAYS.join("x")}.png`));
  await wk.setContentSize(...UPRIGHT);
  await wk.waitFor(() => innerWidth < innerHeight);
}

describe("the radio in WebKit, as a phone browser", { concurrency: false }, () => {
  test("renders in web mode at a phone's size, with its microphone", { timeout: 60_000 }, async () => {
    await wk.navigate(`${server.origin}/`);
    const size = await wk.execute(() => [innerWidth, innerHeight]);
    assert.deepEqual(size, UPRIGHT);
    await wk.waitFor(() => document.documentElement.classList.contains("is-web") && !!document.querySelector(".rad-screen"));
    const box = await wk.execute(() => {
      const r = document.querySelector(".rad-radio").getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    });
    assert.ok(box.left >= 0 && box.right <= UPRIGHT[0] && box.top >= 0 && box.bottom <= UPRIGHT[1], JSON.stringify(box));
    await waitLcd(/PAIR .*TAP CODE TO APPROVE/, 30_000);
    // The capture runs on PulseAudio's microphone: its lamp is lit.
    await wk.waitFor(() => [...document.querySelectorAll(".rad-lamp.is-on")].some((l) => l.textContent === "MIC"));
    // The pop-up was blocked, so the screen shows the approval page's address to type.
    assert.match(await lcd(), new RegExp(`${server.origin.replace("http://", "")}/radio/pair TAP CODE`));
    await shoot("pairing");
  });

  test("a tap on the code opens the approval page, and the radio is approved and tunes", { timeout: 90_000 }, async () => {
    const code = await wk.execute(() => document.querySelector(".rad-lcd-link .rad-lcd-main").textContent);
    const radioWindow = await wk.currentWindow();
    const known = await wk.windows();
    await wk.click(".rad-lcd-link");
    const approval = await wk.waitForNewWindow(known);
    await wk.switchTo(approval);
    const href = await wk.waitFor(() => document.readyState === "complete" && document.querySelector("#key") && location.href);
    assert.equal(new URL(href).searchParams.get("code"), code, "the page approves the code the radio shows");
    await wk.sendKeys("#key", unitKey);
    await wk.click("button[type=submit]");
    await wk.waitFor(() => /Radio approved/.test(document.body.innerText));
    await wk.closeWindow();
    await wk.switchTo(radioWindow);
    // The first run's set-up wizard covers the screen once linked; BACK leaves it.
    await waitLcd(/SETUP/, 30_000);
    await press("Back");
    const idle = await waitLcd(IDLE_106);
    assert.match(idle, /106\.900/, "the idle screen shows the frequency as the entry does");
    await shoot("tuned");
  });

  test("a radio in Chromium on the same channel hears what the radio's microphone takes in", { timeout: 90_000 }, async (t) => {
    // The script plays from its start while the listener pairs, so the transmission takes
    // speech from some way into it, and what is heard is looked for from the file's start.
    const script = scriptedSpeech(fixtures, "script");
    pulse.play(script);
    const listener = await Radio.open(chromium, server.origin, "listener", { initScripts: [blockPopups] });
    try {
      await pairByTap(listener, listenerKey);
      await listener.waitLcd(/SETUP/, 30_000);
      await listener.press("Back");
      await listener.waitLcd(IDLE_106);
      const from = Date.now();
      // Six seconds and a half of the script's speech: long enough that no other stretch of it
      // follows what is heard nearly as well.
      await Promise.all([wk.hold(button("Push to talk"), 6500), listener.waitLcd(/RX.*1A-12/)]);
      await listener.waitLcd(IDLE_106);
      await listener.waitOutputAsleep(10_000);
      const heard = await listener.heard(from, Date.now());
      const level = rms(heard.samples);
      assert.ok(level > 0.01, `heard ${level.toFixed(4)} rms in ${heard.blocks.length} blocks`);
      // What the listener played from its first sound to its last (its player wakes before the
      // sound and sleeps after it), placed in the script by its level contour (10 ms frames), and
      // the stretch of the script that came next, which the microphone did not take in before
      // the transmission ended: the same voice and pace, other words.
      const played = levelContour(heard.samples);
      const h = played.subarray(played.findIndex((x) => x > -50), played.findLastIndex((x) => x > -50) + 1);
      const s = levelContour(readWav(script));
      const match = bestLag(h, s, s.length - 2 * h.length - 10);
      const next = bestLag(h, s, match.lag + h.length + 10, match.lag + h.length - 10);
      t.diagnostic(`heard ${level.toFixed(4)} rms; contour correlation ${match.r.toFixed(3)} at ${(match.lag / 100).toFixed(2)} s of the script, with the stretch after it ${next.r.toFixed(3)}`);
      // The stretch heard must correlate clearly, and clearly better than the one after it.
      assert.ok(match.r > 0.4, `contour correlation ${match.r.toFixed(3)} at ${(match.lag / 100).toFixed(2)} s`);
      assert.ok(match.r - next.r > 0.25, `right ${match.r.toFixed(3)}, the stretch after it ${next.r.toFixed(3)}`);
    } finally {
      await listener.close();
    }
  });

  test("the keypad tunes another channel, and the menu names it", { timeout: 40_000 }, async () => {
    for (const key of ["0", "9", "2", "6", "0", "0"]) await press(key);
    const entry = await lcd();
    assert.match(entry, /092\.600/, entry);
    await press("# SEND");
    const idle = await waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    // The entry shows its six places; tuned, the frequency reads in the MHz.kHz form.
    assert.match(idle, /FD RTO 92\.600/);
    await shoot("tuned-fd-rto");
    await press("Menu");
    const menu = await waitLcd(/MENU/);
    assert.match(menu, /FD RTO/, menu);
    await shoot("menu");
    // No talk key works in a browser: the PTT row names the button, and SELECT captures no key.
    await press("Down");
    await press("Down");
    assert.match(await waitLcd(/PTT IS ON THE LEFT/), /PTT BUTTON/);
    await shoot("menu-ptt");
    await press("Select");
    await new Promise((r) => setTimeout(r, 300));
    assert.doesNotMatch(await lcd(), /PRESS A KEY/);
    await press("Menu");
    await waitLcd(/FD RTO.*HOLD PTT TO TALK/);
  });

  test("an emergency is raised with a tap and ended with a hold", { timeout: 40_000 }, async () => {
    await press("Emergency");
    await waitLcd(/EMER/);
    // The hold completes on an animation frame at or after 1.5 s; a loaded machine's frames
    // come late, so the pointer stays down well beyond that.
    await wk.hold(button("Cancel emergency (hold)"), 3000);
    await waitLcd(/FD RTO.*HOLD PTT TO TALK/);
  });
});
