// The product on a desktop: the local dispatch server as scripts/run-server.sh runs it, the
// overlay started as scripts/run.sh starts it (the server's origin in the settings, its
// loopback certificate trusted), paired through its own LCD; the global talk key pressed while
// another window has the focus makes a web-mode radio hear it, and outside the radio's outline
// clicks reach the window below.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { endWithFile, x, waitFor, sleep, configDir } from './lib/host.mjs';
import { approve, clickInOverlay, lcd, startOverlay, startRunServer } from './lib/pairing.mjs';
import { launchBrowser } from '../browser/support/browser.mjs';
import { pairingCode, Radio } from '../browser/support/product.mjs';
import { rms } from '../browser/support/signal.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const started = [];
let server;

before(async () => {
  server = await startRunServer();
});

after(async () => {
  for (const p of started) p.kill('SIGKILL');
  server?.stop();
});

test('the overlay pairs, and its global talk key is heard by a web-mode radio', { timeout: 180_000 }, async (t) => {
  const { host, settingsDir, code } = await startOverlay(server);
  const below = endWithFile(spawn('xev', ['-geometry', '1280x1024+0+0', '-event', 'button', '-name', 'below'], { stdio: ['ignore', 'pipe', 'ignore'] }));
  started.push(below);
  let seen = '';
  below.stdout.on('data', (d) => { seen += d; });
  let browser;
  try {
    assert.equal(configDir(host), settingsDir);
    const key = server.unitKey();
    await approve(server, code, key);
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
    const web = await Radio.open(browser, server.origin, 'web');
    await approve(server, await pairingCode(web), key);
    await web.waitLcd(/SETUP/, 30000);
    await web.press('Back');
    await web.waitLcd(/HOLD PTT TO TALK/, 20000);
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
    await host.pointAt(geo.width - 2, 400, false);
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

// What the host sets for its web view alone.
const WEB_VIEW_VARIABLES = ['WEBKIT_SKIA_ENABLE_CPU_RENDERING=1', 'JSC_useOMGJIT=false'];

test('the browser the overlay opens gets the user\'s environment; only the web view paints on the CPU and keeps its first compiled code', { timeout: 120_000 }, async () => {
  // A browser that writes down the environment it was started with.
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-browser-'));
  const browser = join(dir, 'browser');
  writeFileSync(browser, `#!/bin/sh\nenv > "${dir}/env.part" && mv "${dir}/env.part" "${dir}/env"\n`, { mode: 0o755 });
  const unset = Object.fromEntries(WEB_VIEW_VARIABLES.map((v) => [v.split('=')[0], undefined]));
  const { host } = await startOverlay(server, { browser, env: unset });
  try {
    const opened = await waitFor('the approval page opened', () => {
      try {
        return readFileSync(join(dir, 'env'), 'utf8');
      } catch {
        return null;
      }
    }, { timeout: 20000 });
    assert.match(opened, new RegExp(`^HOME=${host.home}$`, 'm'));
    // The overlay's web process, started by the host, has them.
    const web = host.webProcesses();
    assert.equal(web.length, 1, web.join(' '));
    const environ = readFileSync(`/proc/${web[0]}/environ`, 'utf8').split('\0');
    for (const variable of WEB_VIEW_VARIABLES) {
      assert.doesNotMatch(opened, new RegExp(`^${variable.split('=')[0]}=`, 'm'));
      assert.ok(environ.includes(variable), variable);
    }
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    await host.stop();
  }
});
