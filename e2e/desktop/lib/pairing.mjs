// The local dispatch server as scripts/run-server.sh runs it, and what pairing the overlay with
// it takes: a home whose web browser does nothing, the overlay's LCD, the approval of a code.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'node:net';
import { request } from 'node:https';
import { endWithFile, Host, waitFor, x } from './host.mjs';
import { CODE_SHOWN, pairingCode, Radio } from '../../browser/support/product.mjs';

const root = fileURLToPath(new URL('../../..', import.meta.url));

const freePort = () =>
  new Promise((done) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });

/** scripts/run-server.sh on a free port with its certificate and data in a folder of its own. */
export async function startRunServer() {
  const runDir = mkdtempSync(join(tmpdir(), 'qv-e2e-run-'));
  const port = await freePort();
  // The script becomes the server, which ends its sessions and store on SIGTERM.
  const proc = endWithFile(spawn('bash', [join(root, 'scripts/run-server.sh'), '--port', String(port)], {
    env: { ...process.env, QV_RUN_DIR: runDir },
    stdio: ['ignore', 'ignore', 'pipe'],
  }), 'SIGTERM');
  const server = { proc, runDir, origin: `https://127.0.0.1:${port}`, cert: join(runDir, 'tls/loopback.crt'), log: '' };
  proc.stderr.on('data', (d) => { server.log += d; });
  server.unitKey = () => /unit key \(1A-01\) that approves a pairing: (\S+)/.exec(server.log)[1];
  server.stop = () => proc.kill('SIGTERM');
  await waitFor('the dispatch server', () => /listening on https:\/\//.test(server.log), { timeout: 30000 });
  return server;
}

/**
 * A fresh home whose browser for web links does nothing (the pairing page opens in it), or is
 * the program `browser` given the address.
 */
export function noopHome(browser = 'true') {
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  const apps = join(dir, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'qv-noop.desktop'), `[Desktop Entry]\nType=Application\nName=noop\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  writeFileSync(join(apps, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/http=qv-noop.desktop\nx-scheme-handler/https=qv-noop.desktop\n');
  mkdirSync(join(dir, '.config'), { recursive: true });
  return dir;
}

/** Approves a code as the approval page's form does, trusting only the loopback certificate. */
export function approve(server, code, key) {
  const body = new URLSearchParams({ code, key }).toString();
  return new Promise((done, fail) => {
    const req = request(`${server.origin}/radio/pair`, {
      method: 'POST',
      ca: readFileSync(server.cert),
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

export const lcd = (host) => host.eval(`document.querySelector('.rad-screen')?.innerText.replace(/\\s+/g, ' ').trim() ?? ''`);

/**
 * Starts the overlay as scripts/run.sh does (the server's origin as its cadOrigin, the
 * loopback certificate trusted) in a fresh home, and waits for the code it shows to pair.
 */
export async function startOverlay(server, { browser, ...options } = {}) {
  const home = noopHome(browser);
  const settingsDir = join(home, '.config', 'net.quenvale.radio.overlay');
  mkdirSync(settingsDir, { recursive: true });
  writeFileSync(join(settingsDir, 'settings.json'), JSON.stringify({ cadOrigin: server.origin }, null, 2));
  const host = await Host.start({ home, args: ['--trust-loopback-cert', server.cert], ...options });
  let shown = '';
  await waitFor('the pairing code', async () => CODE_SHOWN.test((shown = await lcd(host))), { timeout: 30000 })
    .catch((e) => { throw new Error(`${e.message}; the LCD shows "${shown}"`); });
  return { host, settingsDir, code: CODE_SHOWN.exec(shown)[1] };
}

/** Clicks the centre of the overlay's element named by `selector` with the real mouse. */
export async function clickInOverlay(host, selector) {
  const r = await host.eval(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; })()`);
  await host.pointAt(r.x, r.y, true);
  x('xdotool', ['click', '1']);
}

/** Pairs a started overlay and leaves the first run's set-up wizard with its BACK key. */
export async function pairOverlay(server, host, code) {
  await approve(server, code, server.unitKey());
  await waitFor('the set-up wizard', async () => /SETUP/.test(await lcd(host)), { timeout: 30000 });
  await clickInOverlay(host, '[aria-label="Back"]');
  await waitFor('the tuned idle screen', async () => /PRESS \S+ TO TALK/.test(await lcd(host)), { timeout: 20000 });
}

// A web-mode radio in `browser` paired with the server's community and idle on the first
// channel (the set-up wizard left): the listener of the overlay's transmissions.
export async function openWebListener(server, browser) {
  const web = await Radio.open(browser, server.origin, 'web');
  await approve(server, await pairingCode(web), server.unitKey());
  await web.waitLcd(/SETUP/, 30000);
  await web.press('Back');
  await web.waitLcd(/HOLD PTT TO TALK/, 20000);
  return web;
}
