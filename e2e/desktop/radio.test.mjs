// The product on a desktop: the local dispatch server as scripts/run-server.sh runs it, the
// overlay started as scripts/run.sh starts it (the server's origin in the settings, its
// loopback certificate trusted), paired through its own LCD; the global talk key pressed while
// another window has the focus makes a web-mode radio hear it, and outside the radio's outline
// clicks reach the window below.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { request } from 'node:https';
import { Host, x, waitFor, sleep, configDir } from './lib/host.mjs';
import { launchBrowser } from '../browser/support/browser.mjs';
import { CODE_SHOWN, pairingCode, Radio } from '../browser/support/product.mjs';
import { rms } from '../browser/support/signal.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const runDir = mkdtempSync(join(tmpdir(), 'qv-e2e-run-'));
const started = [];
let server;
let origin;
let log = '';

const freePort = () =>
  new Promise((done) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

before(async () => {
  const port = await freePort();
  server = spawn('bash', [join(root, 'scripts/run-server.sh'), '--port', String(port)], {
    env: { ...process.env, QV_RUN_DIR: runDir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  server.stderr.on('data', (d) => { log += d; });
  await waitFor('the dispatch server', () => /listening on https:\/\//.test(log), { timeout: 30000 });
  origin = `https://127.0.0.1:${port}`;
});

after(async () => {
  for (const p of started) p.kill('SIGKILL');
  server?.kill('SIGTERM');
});

const unitKey = () => /unit key \(1A-01\) that approves a pairing: (\S+)/.exec(log)[1];

// A fresh home whose browser for web links does nothing (the pairing page opens in it).
function home() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  const apps = join(dir, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'qv-noop.desktop'), '[Desktop Entry]\nType=Application\nName=noop\nExec=true %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  writeFileSync(join(apps, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/http=qv-noop.desktop\nx-scheme-handler/https=qv-noop.desktop\n');
  mkdirSync(join(dir, '.config'), { recursive: true });
  return dir;
}

// Approves a code as the approval page's form does, trusting only the loopback certificate.
function approve(code, key) {
  const body = new URLSearchParams({ code, key }).toString();
  return new Promise((done, fail) => {
    const req = request(`${origin}/radio/pair`, {
      method: 'POST',
      ca: readFileSync(join(runDir, 'tls/loopback.crt')),
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) },
    }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => (res.statusCode === 200 ? done() : fail(new Error(`approval answered ${res.statusCode}: ${text}`))));
    });
    req.on('error', fail);
    req.end(body);
  });
}

const lcd = (host) => host.eval(`document.querySelector('.rad-screen')?.innerText.replace(/\\s+/g, ' ').trim() ?? ''`);

// Clicks the centre of the overlay's element named by `selector` with the real mouse.
async function clickInOverlay(host, selector) {
  const r = await host.eval(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; })()`);
  const geo = host.geometry();
  x('xdotool', ['mousemove', String(Math.round(geo.x + r.x)), String(Math.round(geo.y + r.y))]);
  await sleep(200);
  x('xdotool', ['click', '1']);
}

test('the overlay pairs, and its global talk key is heard by a web-mode radio', { timeout: 180_000 }, async (t) => {
  const cert = join(runDir, 'tls/loopback.crt');
  const dir = home();
  // As scripts/run.sh does: the server's origin as the overlay's cadOrigin.
  const settingsDir = join(dir, '.config', 'net.quenvale.radio.overlay');
  mkdirSync(settingsDir, { recursive: true });
  writeFileSync(join(settingsDir, 'settings.json'), JSON.stringify({ cadOrigin: origin }, null, 2));
  const host = await Host.start({ home: dir, args: ['--trust-loopback-cert', cert] });
  const below = spawn('xev', ['-geometry', '1280x1024+0+0', '-event', 'button', '-name', 'below'], { stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(below);
  let seen = '';
  below.stdout.on('data', (d) => { seen += d; });
  let browser;
  try {
    assert.equal(configDir(host), settingsDir);
    let shown = '';
    await waitFor('the pairing code', async () => CODE_SHOWN.test((shown = await lcd(host))), { timeout: 30000 })
      .catch((e) => { throw new Error(`${e.message}; the LCD shows "${shown}"`); });
    const key = unitKey();
    const code = CODE_SHOWN.exec(await lcd(host))[1];
    await approve(code, key);
    await waitFor('the set-up wizard', async () => /SETUP/.test(await lcd(host)), { timeout: 30000 });
    // The radio's own BACK key, clicked with the mouse, leaves the wizard.
    await clickInOverlay(host, '[aria-label="Back"]');
    await waitFor('the tuned idle screen', async () => /PRESS \S+ TO TALK/.test(await lcd(host)), { timeout: 20000 });
    const tuned = await lcd(host);
    t.diagnostic(`overlay: ${tuned}`);
    mkdirSync(join(root, 'e2e/out'), { recursive: true });
    x('import', ['-window', 'root', join(root, 'e2e/out/overlay-tuned.png')]);

    // A web-mode radio on the same channel.
    browser = await launchBrowser({ extraArgs: ['--ignore-certificate-errors'] });
    const web = await Radio.open(browser, origin, 'web');
    await approve(await pairingCode(web), key);
    await web.waitLcd(/SETUP/, 30000);
    await web.press('Back');
    await web.waitLcd(/PRESS \S+ TO TALK/, 20000);
    const tag = `document.querySelector('.rad-lcd-tag').innerText`;
    assert.equal(await web.page.evaluate(tag), await host.eval(tag), 'both radios on one channel');

    // The talk key (T by default) held while the window below has the focus.
    const belowId = await waitFor('the window below', () => {
      try { return x('xdotool', ['search', '--name', '^below$']).trim().split('\n').at(-1); } catch { return null; }
    });
    x('xdotool', ['windowactivate', '--sync', belowId]);
    const from = Date.now();
    x('xdotool', ['keydown', 't']);
    await waitFor('the overlay on the air', async () => /TX/.test(await lcd(host)), { timeout: 5000 });
    await web.waitLcd(/RX 1A-01/);
    await sleep(2000);
    x('xdotool', ['keyup', 't']);
    const heard = await web.heard(from, Date.now());
    const level = rms(heard.samples);
    // The session's microphone is a steady sine, which the capture's noise suppression all but
    // removes: what arrives is faint, but it is decoded and played.
    t.diagnostic(`the web radio heard the overlay's microphone at ${level.toExponential(2)} rms`);
    assert.ok(level > 0, `heard ${level}`);
    assert.equal(x('xdotool', ['getwindowfocus']).trim(), belowId, 'the focus stayed on the other window');

    // Outside the radio's outline the click reaches the window below; on the radio it does not.
    const outline = await host.eval(`(() => { const r = document.querySelector('.rad-chassis').getBoundingClientRect(); return { right: r.right, top: r.top }; })()`);
    const geo = host.geometry();
    assert.ok(outline.right < geo.width - 4, `the chassis ends at ${outline.right} of ${geo.width}`);
    x('xdotool', ['mousemove', String(geo.x + geo.width - 2), String(geo.y + 400)]);
    await sleep(300);
    const before = (seen.match(/ButtonPress/g) ?? []).length;
    x('xdotool', ['click', '1']);
    await waitFor('the click below the overlay', () => (seen.match(/ButtonPress/g) ?? []).length > before);
    const onRadio = (seen.match(/ButtonPress/g) ?? []).length;
    await clickInOverlay(host, '.rad-screen');
    await sleep(500);
    assert.equal((seen.match(/ButtonPress/g) ?? []).length, onRadio, 'a click on the radio stays on the radio');
    await web.close();
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    await browser?.close();
    await host.stop();
    below.kill();
  }
});
