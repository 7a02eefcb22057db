// The front end's host bridge inside the real host: the bridge modules, bundled into one
// script, run in the embedded page and call every wrapper against the host (talk keys,
// settings and their change event, the hit rectangle, URL opening, diagnostics on the
// clipboard, the version, the update check and install against a local update server).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, chmodSync, existsSync, mkdtempSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, ensureDir, sleep, waitFor, x } from './lib/host.mjs';
import { bundleBridge } from './lib/bridge.mjs';
import { UpdateServer } from './lib/updateServer.mjs';

let updates;
let bridge;

before(async () => {
  updates = await UpdateServer.start();
  bridge = await bundleBridge({ updateOrigin: updates.origin });
});

after(() => updates?.close());

// A home whose default handler for web, mail and telephone addresses writes them to a file.
function homeWithOpener() {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  const script = join(home, 'opener.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, 'opened.txt')}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(ensureDir(join(home, '.local/share/applications')), 'qv-e2e-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e opener\nNoDisplay=true\nExec=${script} %u\n` +
    'MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n');
  writeFileSync(join(ensureDir(join(home, '.config')), 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=qv-e2e-opener.desktop\nx-scheme-handler/mailto=qv-e2e-opener.desktop\n');
  return { home, opened: () => (existsSync(join(home, 'opened.txt')) ? readFileSync(join(home, 'opened.txt'), 'utf8') : '') };
}

// Starts the host and puts the bridge into a quiet page of its origin, with a console record.
async function hostWithBridge(options) {
  const host = await Host.start({ args: ['--trust-loopback-cert', updates.certificate], ...options });
  await host.quietPage();
  await host.eval(`(() => {
    window.__e2e_console = [];
    for (const level of ['log', 'info', 'warn', 'error']) {
      console[level] = (...args) => window.__e2e_console.push([level, ...args.map(String)]);
    }
    return true; })()`);
  await host.eval(bridge);
  assert.equal(await host.eval('window.__qvBridge.isDesktopShell()'), true);
  return host;
}

// What an operation that resolves without a value gives back through the inspector.
const NOTHING = null;

async function call(host, expression) {
  const result = await host.settle(`window.__qvBridge.${expression}`);
  assert.equal(result.ok, true, `${expression}: ${result.error}`);
  return result.value;
}

test('every wrapper of the bridge against the real host', async () => {
  const { home, opened } = homeWithOpener();
  const host = await hostWithBridge({ home, env: updates.hostEnv(updates.key('bridge')) });
  try {
    // The talk key: the catalogue, capture mode, the binding round trip, press and release.
    const catalog = await call(host, 'getPttCatalog()');
    assert.deepEqual(catalog, (await host.invoke('get_ptt_catalog')).value);
    assert.deepEqual(catalog, await host.eval('window.__qvBridge.DEFAULT_PTT_CATALOG'), 'the built-in catalogue is the host\'s');
    assert.deepEqual(await call(host, 'getPttBinding()'), { kind: 'key', code: 84 });
    await host.eval(`window.__e2e_ptt = []; Promise.all([
      __qvBridge.onPttCapture((b) => __e2e_ptt.push(['capture', b])),
      __qvBridge.onPttPressRelease(() => __e2e_ptt.push(['press']), () => __e2e_ptt.push(['release'])),
    ]).then(([, stop]) => { window.__e2e_stop_ptt = stop; window.__e2e_subscribed = true; }); true`);
    await waitFor('the subscriptions', () => host.eval('window.__e2e_subscribed === true'));
    assert.equal(await call(host, 'setPttCaptureMode(true)'), NOTHING);
    x('xdotool', ['key', 'Insert']);
    const captured = await waitFor('the captured key', async () => (await host.eval('__e2e_ptt')).find((e) => e[0] === 'capture'));
    assert.deepEqual(captured, ['capture', { kind: 'key', code: 45 }]);
    assert.equal(await call(host, 'setPttBinding({ kind: "key", code: 45 })'), true);
    await call(host, 'setPttCaptureMode(false)');
    assert.deepEqual(await call(host, 'getPttBinding()'), { kind: 'key', code: 45 });
    assert.equal(await call(host, 'setPttBinding({ kind: "key", code: 999 })'), false, 'the host refuses a code out of range');
    assert.equal(await call(host, 'bindingLabel({ kind: "key", code: 45 })'), 'INSERT');
    await call(host, 'setPttEnabled(true)');
    await host.eval('__e2e_ptt.length = 0');
    x('xdotool', ['key', 'Insert']);
    await waitFor('press and release', async () => (await host.eval('__e2e_ptt')).length >= 2);
    assert.deepEqual(await host.eval('__e2e_ptt'), [['press'], ['release']]);
    await host.eval('__e2e_stop_ptt(), __e2e_ptt.length = 0');
    x('xdotool', ['key', 'Insert']);
    await sleep(500);
    assert.deepEqual(await host.eval('__e2e_ptt'), [], 'one unsubscribe ended both listeners');

    // Settings: the host's record normalised, a save announced by settings://changed, a refusal.
    const loaded = await call(host, 'loadSettings()');
    assert.deepEqual(Object.keys(loaded), Object.keys(await host.eval('__qvBridge.DEFAULT_SETTINGS')));
    assert.deepEqual(loaded.pttBinding, { kind: 'key', code: 45 }, 'the host saved the binding itself');
    await host.eval('window.__e2e_changed = []; __qvBridge.onSettingsChanged((s) => __e2e_changed.push(s)), true');
    await sleep(200);
    assert.equal(await call(host, 'saveSettings({ volume: 0.5, fxMode: "full", presetIndex: 3, presetPlan: 2 })'), true);
    const changed = await waitFor('settings://changed', async () => (await host.eval('__e2e_changed'))[0]);
    assert.deepEqual(changed, { ...loaded, volume: 0.5, fxMode: 'full', presetIndex: 3 });
    assert.deepEqual(await call(host, 'loadSettings()'), changed);
    assert.equal(await call(host, 'saveSettings({ volume: 2 })'), false, 'a refused save is not kept');
    const warning = await host.eval('__e2e_console.find((l) => l[0] === "warn")');
    assert.equal(warning[1], '[settings] save refused:');
    assert.match(warning[2], /^settings: /);
    assert.equal((await call(host, 'loadSettings()')).volume, 0.5, 'the refused patch changed nothing');

    // The hit rectangle: outside it a click passes through the overlay, inside it lands.
    await waitFor('the overlay mapped', () => host.mapState() === 'IsViewable');
    await host.eval('window.__e2e_clicks = 0; document.addEventListener("mousedown", () => window.__e2e_clicks++), true');
    const geo = host.geometry();
    await call(host, 'setHitRect(0, 0, 120, 100)');
    await host.pointAt(200, 400, false);
    x('xdotool', ['click', '1']);
    await host.pointAt(50, 50, true);
    x('xdotool', ['click', '1']);
    await waitFor('the click inside', () => host.eval('window.__e2e_clicks === 1'));
    await sleep(200);
    assert.equal(await host.eval('window.__e2e_clicks'), 1, 'the click outside went through');

    // Opening addresses: the host's command, the shell's opener for what the command refuses,
    // and false when no route opens it.
    assert.equal(await call(host, 'openExternal("https://example.org/approve?code=1")'), true);
    assert.equal(await call(host, 'openExternal("mailto:ops@example.org")'), true);
    await waitFor('the opened addresses', () => opened().split('\n').length >= 3);
    assert.deepEqual(opened().trim().split('\n').sort(), ['https://example.org/approve?code=1', 'mailto:ops@example.org']);
    assert.equal(await call(host, 'openExternal("tel:+15550100")'), false);

    // Diagnostics: what lands on the clipboard is the text, without the device token.
    const token = 'qv-token-7c1e9a44b2';
    await host.eval(`localStorage.setItem('quenvale.radio.device_token', ${JSON.stringify(token)}), true`);
    const text = await host.eval(`__qvBridge.diagnosticsText({ version: '0.6.0', platform: navigator.platform,
      cadOrigin: 'https://dispatch.quenvale.net', devOrigin: false, paired: true, screenKind: 'idle', errorCode: null,
      micLabel: 'DEFAULT', pttLabel: __qvBridge.bindingLabel({ kind: 'key', code: 45 }),
      toggleShortcut: 'CommandOrControl+Shift+R', positionLocked: false, autostart: false,
      token: localStorage.getItem('quenvale.radio.device_token') })`);
    assert.equal(await call(host, `reportDiagnostics(${JSON.stringify(text)})`), NOTHING);
    const clipboard = await waitFor('the clipboard', () => {
      try {
        return x('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 });
      } catch {
        return null;
      }
    });
    assert.equal(clipboard, text);
    assert.ok(!clipboard.includes(token), 'the device token is not on the clipboard');
    assert.match(clipboard, /^version: 0\.6\.0\n[^]*\nptt: INSERT\n[^]*\ntime: \S+Z$/);

    // The version, and the update check: the self-updater first, then the version document.
    assert.equal(await call(host, 'getAppVersion()'), '0.6.0');
    updates.served.manifest = { version: '0.7.0', url: `${updates.origin}/package`, signature: 'none' };
    updates.served.versionDocument = { windows: { version: '0.8.0' }, macos: { version: '0.9.0' } };
    updates.requests.length = 0;
    assert.deepEqual(await call(host, 'checkForUpdate()'), { version: '0.7.0', auto: true });
    updates.served.manifest = null;
    assert.deepEqual(await call(host, 'checkForUpdate()'), { version: '0.8.0', auto: false });
    assert.deepEqual(updates.requests.filter((r) => r.url === '/version/latest').map((r) => r.method), ['GET']);
    updates.served.versionDocument = { windows: { version: '0.6.0' } };
    assert.equal(await call(host, 'checkForUpdate()'), null);
    assert.equal(await call(host, 'installUpdate()'), false, 'no update is remembered');

    assert.equal(await call(host, 'resetWebviewPermissions()'), true);
    const errors = await host.eval('__e2e_console.filter((l) => l[0] === "error")');
    assert.deepEqual(errors, []);

    host.settle('window.__qvBridge.quitApp()').catch(() => null);
    assert.equal((await host.exited).code, 0);
  } finally {
    await host.stop();
  }
});

test('an update installs only when it verifies: a failure leaves the program running as it was', async () => {
  const binary = Host.copyBinary();
  const original = readFileSync(binary);
  const pkg = join(updates.work, 'bridge-package');
  writeFileSync(pkg, original);
  appendFileSync(pkg, '\n#quenvale-e2e-bridge-update\n');
  const trusted = updates.key('bridge-install');
  updates.key('bridge-stranger');
  updates.served.package = readFileSync(pkg);
  const host = await hostWithBridge({ binary, env: updates.hostEnv(trusted) });
  try {
    const url = `${updates.origin}/package`;
    updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'bridge-stranger') };
    assert.deepEqual(await call(host, 'checkForUpdate()'), { version: '0.7.0', auto: true });
    await host.eval('window.__e2e_progress = []; true');
    assert.equal(await call(host, 'installUpdate((p) => __e2e_progress.push(p.event))'), false);
    assert.ok(readFileSync(binary).equals(original), 'the program is unchanged');
    assert.equal(host.proc.exitCode, null);
    assert.equal(await host.eval('typeof window.__qvBridge'), 'object', 'the page was not restarted');
    assert.deepEqual(await host.eval('__e2e_progress'), ['Started']);

    updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'bridge-install') };
    assert.deepEqual(await call(host, 'checkUpdater()'), { version: '0.7.0', auto: true });
    await host.eval('__qvBridge.installUpdate(), true');
    await host.waitForFreshPage('__qvBridge');
    assert.ok(readFileSync(binary).equals(updates.served.package), 'the signed package is installed');
    assert.equal(readlinkSync(`/proc/${host.proc.pid}/exe`), binary);
    assert.equal(host.proc.exitCode, null);
  } finally {
    await host.stop();
  }
});
