// The product's main road in WebKit (Debian's MiniBrowser through WebKitWebDriver), as a phone
// browser runs it: web mode at a phone's size, pop-ups blocked, a mock microphone. The radio is
// paired by tapping the code on its screen (the approval page opens in a second window from
// that tap), then tuned, tuned by keypad, read in the menu, and an emergency raised and ended.
// Screenshots of each stage, upright and sideways, are kept under build/test-artefacts/webkit.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { admin, serverBinary, startDispatch } from "./support/dispatch.mjs";
import { launchWebKit } from "./support/webkit.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const webRoot = join(root, "web/dist");
const artefacts = join(root, "build/test-artefacts/webkit");
// MiniBrowser's window is at least 447 px wide: the narrowest phone it can be.
const UPRIGHT = [447, 844];
const SIDEWAYS = [844, 390];
// In a browser no talk key works: the idle screen names the PTT button.
const IDLE_106 = /LEO RTO.*HOLD PTT TO TALK/;

let server;
let wk;
let unitKey;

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
  wk = await launchWebKit({ width: UPRIGHT[0], height: UPRIGHT[1] });
});

after(async () => {
  if (wk) {
    const messages = await wk.consoleMessages().catch(() => []);
    for (const m of messages.filter((m) => m.level === "pageerror" || m.level === "error")) {
      console.error(`[webkit ${m.level}] ${m.text}`);
    }
    await wk.close();
  }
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

/** Screenshots of the page upright and sideways, back upright after. */
async function shoot(name) {
  await wk.screenshot(join(artefacts, `${name}-${UPRIGHT.join("x")}.png`));
  await wk.setContentSize(...SIDEWAYS);
  await wk.waitFor(() => innerWidth > innerHeight);
  await wk.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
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
    // The capture runs on the mock microphone: its lamp is lit.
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

  test("the keypad tunes another channel, and the menu names it", { timeout: 40_000 }, async () => {
    for (const key of ["0", "9", "2", "6", "0", "0"]) await press(key);
    const entry = await lcd();
    assert.match(entry, /092\.600/, entry);
    await press("# SEND");
    const idle = await waitLcd(/FD RTO.*HOLD PTT TO TALK/);
    // Tuned, the frequency reads as it was entered.
    assert.match(idle, /FD RTO 092\.600/);
    await press("Menu");
    const menu = await waitLcd(/MENU/);
    assert.match(menu, /FD RTO/, menu);
    await shoot("menu");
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
