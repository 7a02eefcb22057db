// The overlay on a real X desktop: its window attributes, transparency, the embedded page
// under its policy, the talk key and the toggle key from raw input, click-through, the toggle
// shortcut, close and quit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { endWithFile, Host, x, waitFor, sleep, pixel, configDir } from './lib/host.mjs';

const started = [];
after(async () => {
  for (const p of started) p.kill('SIGKILL');
});

// A plain window to hold the focus (and a colour to see through the overlay).
async function backdrop(colour = '#00c000') {
  const p = endWithFile(spawn('xmessage', ['-bg', colour, '-fg', colour, '-geometry', '1280x1024+0+0', '-name', 'backdrop', ' '], { stdio: 'ignore' }));
  started.push(p);
  const id = await waitFor('the backdrop window', () => {
    try {
      return x('xdotool', ['search', '--classname', '^backdrop$']).trim().split('\n').at(-1);
    } catch {
      return null;
    }
  });
  x('xdotool', ['windowactivate', '--sync', id]);
  return { proc: p, id };
}

function focused() {
  return x('xdotool', ['getwindowfocus']).trim();
}

test('the overlay maps with its attributes and the desktop shows through its clear part', async () => {
  const back = await backdrop();
  const host = await Host.start();
  try {
    await waitFor('the overlay mapped', () => host.mapState() === 'IsViewable');
    const props = host.windowProps();
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE\(ATOM\) = .*_NET_WM_STATE_SKIP_TASKBAR/);
    // Motif hints: functions move and close only (no resize, minimise, maximise), no decorations.
    assert.match(props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x3, 0x24, 0x0, 0x0, 0x0/);
    assert.match(props, /program specified minimum size: 240 by 660/);
    assert.match(props, /program specified maximum size: 240 by 660/);
    const geo = host.geometry();
    assert.equal(geo.width, 240);
    assert.equal(geo.height, 660);
    assert.equal(geo.depth, 32, 'an RGBA visual');
    assert.equal(focused(), back.id, 'mapping the overlay leaves the focus where it was');

    // Draw one red square at the top left of an otherwise clear page.
    await host.quietPage();
    await host.eval(`(() => {
      document.documentElement.style.background = 'transparent';
      document.body.style.background = 'transparent';
      document.body.innerHTML = '<div style="position:fixed;left:0;top:0;width:40px;height:40px;background:#ff0000"></div>';
      return true; })()`);
    await waitFor('the square on screen', () => pixel(geo.x + 10, geo.y + 10) === '#ff0000', { timeout: 5000 });
    assert.equal(pixel(geo.x + 120, geo.y + 400), '#00c000', 'the backdrop shows through');
  } finally {
    await host.stop();
    back.proc.kill();
  }
});

test('the page comes from the embedded table and its policy refuses inline script', async () => {
  const host = await Host.start();
  try {
    assert.equal(await host.eval('location.href'), 'quenvale://localhost/index.html');
    const served = await host.eval(`(async () => {
      const r = await fetch('/index.html');
      window.__e2e_fetch = { type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), text: await r.text() };
    })(), true`);
    assert.ok(served);
    const got = await waitFor('the fetched page', () => host.eval('window.__e2e_fetch'));
    assert.equal(got.text, readFileSync(join(process.env.QV_WEB_DIST, 'index.html'), 'utf8'));
    assert.match(got.type, /^text\/html/);
    assert.match(got.csp, /^default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src/);

    await host.eval(`(() => {
      window.__e2e_violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__e2e_violations.push(e.violatedDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__e2e_inline_ran = true;';
      document.head.appendChild(s);
      return true; })()`);
    const violations = await waitFor('the policy violation', async () => {
      const v = await host.eval('window.__e2e_violations');
      return v.length ? v : null;
    });
    assert.match(violations[0], /^script-src/);
    assert.equal(await host.eval('window.__e2e_inline_ran === true'), false);
    assert.equal(await host.eval('location.pathname'), '/index.html');
    assert.equal(await host.eval('fetch("/no-such-file").then(r => window.__e2e_missing = r.status), true'), true);
    assert.equal(await waitFor('the missing file', () => host.eval('window.__e2e_missing')), 404);
  } finally {
    await host.stop();
  }
});

test('the talk key and the toggle key reach the page while another window has the focus', async () => {
  const back = await backdrop();
  const host = await Host.start();
  try {
    await host.quietPage();
    await host.record(['ptt://press', 'ptt://release', 'overlay://toggle']);
    assert.equal((await host.invoke('set_ptt_enabled', { enabled: true })).ok, true);
    assert.equal(focused(), back.id);

    x('xdotool', ['key', 't']);
    await waitFor('press and release of T', async () => (await host.events()).length >= 2);
    assert.deepEqual(await host.events(), [
      { event: 'ptt://press', payload: { kind: 'key', code: 84 } },
      { event: 'ptt://release', payload: { kind: 'key', code: 84 } },
    ]);

    const bound = await host.invoke('set_ptt_binding', { binding: { kind: 'mouse', code: 1 } });
    assert.deepEqual(bound, { ok: true, value: { kind: 'mouse', code: 1 } });
    await host.eval('window.__e2e_events.length = 0');
    x('xdotool', ['click', '8']);
    await waitFor('the side button', async () => (await host.events()).length >= 2);
    assert.deepEqual(await host.events(), [
      { event: 'ptt://press', payload: { kind: 'mouse', code: 1 } },
      { event: 'ptt://release', payload: { kind: 'mouse', code: 1 } },
    ]);

    await host.eval('window.__e2e_events.length = 0');
    x('xdotool', ['key', 'Shift_R']);
    await waitFor('the overlay toggle', async () => (await host.events()).some((e) => e.event === 'overlay://toggle'));
    assert.deepEqual((await host.events()).filter((e) => e.event === 'overlay://toggle'), [{ event: 'overlay://toggle', payload: null }]);
    assert.equal(focused(), back.id, 'the keys never moved the focus');
  } finally {
    await host.stop();
    back.proc.kill();
  }
});

test('outside the hit rectangle a click reaches the window below; inside it the overlay', async () => {
  const below = endWithFile(spawn('xev', ['-geometry', '1280x1024+0+0', '-event', 'button', '-name', 'below'], { stdio: ['ignore', 'pipe', 'ignore'] }));
  started.push(below);
  let seen = '';
  below.stdout.on('data', (d) => { seen += d; });
  await waitFor('the window below', () => {
    try {
      return x('xdotool', ['search', '--name', '^below$']).trim();
    } catch {
      return null;
    }
  });
  const host = await Host.start();
  try {
    await host.quietPage();
    await host.eval(`window.__e2e_clicks = 0; document.addEventListener('mousedown', () => window.__e2e_clicks++); true`);
    const geo = host.geometry();
    assert.equal((await host.invoke('set_hit_rect', { x: 0, y: 0, width: 120, height: 100 })).ok, true);

    await host.pointAt(200, 400, false);
    const before = (seen.match(/ButtonPress/g) ?? []).length;
    x('xdotool', ['click', '1']);
    await waitFor('the click below the overlay', () => (seen.match(/ButtonPress/g) ?? []).length > before);
    assert.equal(await host.eval('window.__e2e_clicks'), 0);

    await host.pointAt(50, 50, true);
    const below_count = (seen.match(/ButtonPress/g) ?? []).length;
    x('xdotool', ['click', '1']);
    await waitFor('the click on the overlay', () => host.eval('window.__e2e_clicks === 1'));
    await sleep(200);
    assert.equal((seen.match(/ButtonPress/g) ?? []).length, below_count, 'the window below got nothing');

    // An unusable rectangle is refused and the whole window takes the mouse again.
    const refused = await host.invoke('set_hit_rect', { x: 0, y: 0, width: 0, height: 100 });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not a usable rectangle/);
    await host.pointAt(200, 400, true);
    x('xdotool', ['click', '1']);
    await waitFor('the second click on the overlay', () => host.eval('window.__e2e_clicks === 2'));
  } finally {
    await host.stop();
    below.kill();
  }
});

test('the toggle shortcut hides and shows, a close request hides, quit saves and exits 0', async () => {
  const back = await backdrop();
  const host = await Host.start();
  try {
    await waitFor('the overlay mapped', () => host.mapState() === 'IsViewable');
    x('xdotool', ['key', 'ctrl+shift+r']);
    await waitFor('hidden by the shortcut', () => host.mapState() === 'IsUnMapped');
    x('xdotool', ['key', 'ctrl+shift+r']);
    await waitFor('shown by the shortcut', () => host.mapState() === 'IsViewable');

    x('xdotool', ['windowactivate', '--sync', host.window]);
    x('xdotool', ['key', 'alt+F4']);
    await waitFor('hidden by the close request', () => host.mapState() === 'IsUnMapped');
    await sleep(500);
    assert.equal(host.proc.exitCode, null, 'the process keeps running');
    assert.equal((await host.invoke('set_overlay_visible', { visible: true })).ok, true);
    await waitFor('shown again', () => host.mapState() === 'IsViewable');

    const geo = host.geometry();
    const quit = host.eval('window.__QUENVALE_SHELL__.invoke("quit_app"), true').catch(() => true);
    await quit;
    const { code } = await host.exited;
    assert.equal(code, 0);
    const saved = JSON.parse(readFileSync(join(configDir(host), 'window-position.json'), 'utf8'));
    assert.deepEqual(Object.keys(saved), ['x', 'y']);
    assert.ok(Math.abs(saved.x - geo.x) <= 1 && Math.abs(saved.y - geo.y) <= 1, `${JSON.stringify(saved)} vs ${geo.x},${geo.y}`);
  } catch (error) {
    // The overlay's window was once seen gone right after the shortcut: keep what the host said.
    const state = host.proc.exitCode ?? host.proc.signalCode ?? 'running';
    error.message += `\nhost (${state}) wrote:\n${host.log}`;
    throw error;
  } finally {
    await host.stop();
    back.proc.kill();
  }
});

test('settings round-trip through the bridge, announce the change and survive a restart', async () => {
  let host = await Host.start();
  const home = host.home;
  try {
    await host.quietPage();
    await host.record(['settings://changed']);
    const first = await host.invoke('get_settings');
    assert.equal(first.ok, true);
    assert.equal(first.value.schema, 1);
    const set = await host.invoke('set_settings', { patch: { volume: 0.5, fxMode: 'full' } });
    assert.equal(set.ok, true);
    assert.equal(set.value.volume, 0.5);
    const changed = await waitFor('settings://changed', async () => (await host.events())[0]);
    assert.equal(changed.payload.volume, 0.5);
    assert.equal(changed.payload.fxMode, 'full');
    const refused = await host.invoke('set_settings', { patch: { volume: 2 } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^settings: /);
    await host.eval('localStorage.setItem("quenvale.e2e", "kept"), true');
    await host.eval('window.__QUENVALE_SHELL__.invoke("quit_app"), true').catch(() => true);
    assert.equal((await host.exited).code, 0);
    assert.ok(existsSync(join(configDir(host), 'settings.json')));

    host = await Host.start({ home });
    const again = await host.invoke('get_settings');
    assert.equal(again.value.volume, 0.5);
    assert.equal(again.value.fxMode, 'full');
    assert.equal(await host.eval('localStorage.getItem("quenvale.e2e")'), 'kept');
  } finally {
    await host.stop();
  }
});

test('getUserMedia in the page gets the microphone without a prompt, and the named device list', async () => {
  const host = await Host.start();
  try {
    await host.eval(`navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (s) => { window.__e2e_gum = { tracks: s.getAudioTracks().length, state: s.getAudioTracks()[0].readyState }; },
      (e) => { window.__e2e_gum = { error: e.name + ': ' + e.message }; }), true`);
    const gum = await waitFor('getUserMedia', () => host.eval('window.__e2e_gum'));
    assert.deepEqual(gum, { tracks: 1, state: 'live' });
    // The microphone list sees every input by its id and name, as the scan needs.
    await host.eval(`navigator.mediaDevices.enumerateDevices().then(
      (all) => { window.__e2e_inputs = all.filter((d) => d.kind === 'audioinput').map((d) => [d.deviceId, d.label]); },
      (e) => { window.__e2e_inputs = e.name; }), true`);
    const inputs = await waitFor('the device list', () => host.eval('window.__e2e_inputs'));
    assert.ok(Array.isArray(inputs) && inputs.length > 0, String(inputs));
    assert.ok(inputs.every(([id, label]) => id !== '' && label !== ''), JSON.stringify(inputs));
    const reset = await host.invoke('reset_webview_permissions');
    assert.deepEqual(reset, { ok: true, value: null });
  } finally {
    await host.stop();
  }
});

test('shell commands outside the grant list are refused; unknown commands are not found', async () => {
  const host = await Host.start();
  try {
    const version = await host.invoke('app:version');
    assert.deepEqual(version, { ok: true, value: '0.6.0' });
    const refused = await host.invoke('window:set_position', { x: 0, y: 0 });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not allowed/);
    const clip = await host.invoke('clipboard:write_text', { text: 'x' });
    assert.equal(clip.ok, false);
    const unknown = await host.invoke('Quit_app');
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /not found/);
    assert.equal(host.proc.exitCode, null);
  } finally {
    await host.stop();
  }
});

test('while the overlay is hidden the page keeps its timers at pace', async () => {
  const host = await Host.start();
  try {
    await host.quietPage();
    assert.equal((await host.invoke('set_overlay_visible', { visible: false })).ok, true);
    await waitFor('the page hidden', () => host.eval('document.visibilityState === "hidden"'));
    await sleep(1500);
    await host.eval('window.__e2e_ticks = 0; setInterval(() => window.__e2e_ticks++, 50); true');
    await sleep(3000);
    // About 60 at full pace; a throttled hidden page gets about one a second.
    assert.ok((await host.eval('window.__e2e_ticks')) >= 30);
  } finally {
    await host.stop();
  }
});
