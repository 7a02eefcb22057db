// The overlay's microphone under a sound server that changes under it: a headset unplugged
// while the overlay runs on it (PulseAudio moves the stream to the default source), reloaded,
// or the overlay's streams moved to another source as the sound settings do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { x, waitFor, sleep } from './lib/host.mjs';
import { clickInOverlay, lcd, pairOverlay, startOverlay, startRunServer } from './lib/pairing.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
let server;

before(async () => {
  server = await startRunServer();
});

after(() => server?.stop());

test('a microphone unplugged under the overlay: the screen says so at once and names the one in use', { timeout: 180_000 }, async () => {
  // A headset is the system's microphone when the overlay starts: unplugged, the sound server
  // moves the overlay's stream to the session's own source, the one left. (Made the default
  // while the headset is in, the server would move the stream there at once, as the sound
  // settings do.)
  const headset = x('pactl', ['load-module', 'module-sine-source', 'source_name=qv_headset',
    'source_properties=device.description=Headset_Mic', 'frequency=660']).trim();
  let plugged = true;
  x('pactl', ['set-default-source', 'qv_headset']);
  const { host, code } = await startOverlay(server);
  const shot = (name) => x('import', ['-window', 'root', '-crop', `240x660+${host.geometry().x}+${host.geometry().y}`, '+repage', join(root, `e2e/out/overlay-${name}.png`)]);
  // The menu lists every row with its value, the microphone's among them.
  const micRow = async () => {
    await clickInOverlay(host, '[aria-label="Menu"]');
    const menu = await waitFor('the menu', async () => { const t = await lcd(host); return /^MENU/.test(t) && t; });
    return /\bMIC (.*?) PTT\b/.exec(menu)?.[1] ?? menu;
  };
  try {
    // The capture has opened the headset before the default changes (a busy machine starts it late).
    await waitFor('the capture on the headset', () => recordedSources(host.webProcesses()[0]).includes('qv_headset'), { timeout: 30000 });
    await pairOverlay(server, host, code);
    assert.match(await micRow(), /HEADSET/);
    await clickInOverlay(host, '[aria-label="Menu"]');
    await waitFor('the menu closed', async () => /PRESS \S+ TO TALK/.test(await lcd(host)));

    x('pactl', ['unload-module', headset]);
    plugged = false;
    await waitFor('the loss on the screen', async () => /MIC LOST USING SINE SOUR/.test(await lcd(host)), { timeout: 10000 });
    mkdirSync(join(root, 'e2e/out'), { recursive: true });
    shot('mic-lost');
    const row = await micRow();
    assert.match(row, /SINE/);
    assert.doesNotMatch(row, /HEADSET/);
    shot('menu-mic-after');
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    if (plugged) x('pactl', ['unload-module', headset]);
    x('pactl', ['set-default-source', 'qv_sine']);
    await host.stop();
  }
});

// The sources the web process records from now, by name.
function recordedSources(pid) {
  const names = new Map(x('pactl', ['list', 'short', 'sources']).trim().split('\n').map((l) => l.split('\t')).map(([index, name]) => [index, name]));
  return x('pactl', ['list', 'source-outputs']).split(/^Source Output #/m)
    .filter((entry) => entry.includes(`application.process.id = "${pid}"`))
    .map((entry) => names.get(/^\s*Source: (\d+)/m.exec(entry)?.[1]));
}

test('a microphone reloaded under the overlay: the radio records from it again and names it', { timeout: 180_000 }, async () => {
  const load = () => x('pactl', ['load-module', 'module-sine-source', 'source_name=qv_headset',
    'source_properties=device.description=Headset_Mic', 'frequency=660']).trim();
  let headset = load();
  x('pactl', ['set-default-source', 'qv_headset']);
  const { host, code } = await startOverlay(server);
  const micRow = async (shot) => {
    await clickInOverlay(host, '[aria-label="Menu"]');
    const menu = await waitFor('the menu', async () => { const t = await lcd(host); return /^MENU/.test(t) && t; });
    if (shot) {
      mkdirSync(join(root, 'e2e/out'), { recursive: true });
      x('import', ['-window', 'root', '-crop', `240x660+${host.geometry().x}+${host.geometry().y}`, '+repage', join(root, `e2e/out/overlay-${shot}.png`)]);
    }
    await clickInOverlay(host, '[aria-label="Menu"]');
    await waitFor('the menu closed', async () => /PRESS \S+ TO TALK/.test(await lcd(host)));
    return /\bMIC (.*?) PTT\b/.exec(menu)?.[1] ?? menu;
  };
  try {
    // The capture opens the default microphone at start; its stream stays open (asleep, its
    // context suspended) between transmissions.
    const [pid] = host.webProcesses();
    await waitFor('the capture on the headset', () => recordedSources(pid).includes('qv_headset'), { timeout: 30000 });
    await pairOverlay(server, host, code);
    assert.match(await micRow(), /HEADSET/);

    // Unloaded, the sound server moves the stream to the source left. The default named
    // there from then on (made the default while the headset is in, the server would move a
    // stream that follows the default there at once, as the sound settings do), the server
    // leaves the stream where it is when the headset is loaded again: the radio brings it back.
    x('pactl', ['unload-module', headset]);
    x('pactl', ['set-default-source', 'qv_sine']);
    await sleep(300);
    headset = load();
    await waitFor('the capture back on the headset', () => {
      const sources = recordedSources(pid);
      return sources.includes('qv_headset') && !sources.includes('qv_sine');
    }, { timeout: 10000 });
    assert.match(await micRow('menu-mic-reloaded'), /HEADSET/);
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    x('pactl', ['unload-module', headset]);
    x('pactl', ['set-default-source', 'qv_sine']);
    await host.stop();
  }
});

test('a microphone stream moved by the sound server: the menu and diagnostics name the one in use', { timeout: 180_000 }, async () => {
  const load = (name, description, frequency) => x('pactl', ['load-module', 'module-sine-source', `source_name=${name}`,
    `source_properties=device.description=${description}`, `frequency=${frequency}`]).trim();
  const modules = [load('qv_headset', 'Headset_Mic', 660), load('qv_desk', 'Desk_Mic', 550)];
  x('pactl', ['set-default-source', 'qv_headset']);
  const { host, code } = await startOverlay(server);
  const toggleMenu = async (open) => {
    await clickInOverlay(host, '[aria-label="Menu"]');
    await waitFor(open ? 'the menu' : 'the menu closed', async () => (open ? /^MENU/ : /PRESS \S+ TO TALK/).test(await lcd(host)));
  };
  const micRow = async () => /\bMIC (.*?) PTT\b/.exec(await lcd(host))?.[1];
  try {
    const [pid] = host.webProcesses();
    await waitFor('the capture on the headset', () => recordedSources(pid).includes('qv_headset'), { timeout: 30000 });
    await pairOverlay(server, host, code);
    await toggleMenu(true);
    assert.match(await micRow(), /HEADSET/);

    // As the sound settings move an application's recording: every stream of the web engine.
    const streams = x('pactl', ['list', 'source-outputs']).split(/^Source Output #/m)
      .filter((entry) => entry.includes(`application.process.id = "${pid}"`))
      .map((entry) => /^\d+/.exec(entry)[0]);
    for (const stream of streams) x('pactl', ['move-source-output', stream, 'qv_desk']);
    assert.deepEqual([...new Set(recordedSources(pid))], ['qv_desk']);
    await waitFor('the moved microphone on the MIC row', async () => /DESK/.test(await micRow()), { timeout: 10000 });
    mkdirSync(join(root, 'e2e/out'), { recursive: true });
    x('import', ['-window', 'root', '-crop', `240x660+${host.geometry().x}+${host.geometry().y}`, '+repage', join(root, 'e2e/out/overlay-menu-mic-moved.png')]);
    await toggleMenu(false);

    // The tray's diagnostics request: the text on the clipboard names it too.
    await host.eval(`window.__QUENVALE_SHELL_RECEIVE__('{"event":"diagnostics://request","payload":null}')`);
    const clipboard = await waitFor('the diagnostics on the clipboard', () => {
      try {
        const text = x('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 });
        return /^mic: /m.test(text) && text;
      } catch {
        return false;
      }
    });
    assert.match(clipboard, /^mic: Desk_Mic$/m);
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    x('pactl', ['set-default-source', 'qv_sine']);
    for (const module of modules) x('pactl', ['unload-module', module]);
    await host.stop();
  }
});

test('without a sound server to follow, the host says so once and the radio starts', { timeout: 120_000 }, async () => {
  const { host } = await startOverlay(server, { env: { PULSE_SERVER: 'unix:/nonexistent/pulse/native' } });
  try {
    const said = () => host.log.split('\n').filter((line) =>
      /^microphone watch: cannot follow the sound server \(.+\); the microphone named may not be the one in use$/.test(line));
    await waitFor('the line in the host log', () => said().length > 0);
    assert.equal(said().length, 1);
  } catch (error) {
    error.message += `\nhost wrote:\n${host.log}`;
    throw error;
  } finally {
    await host.stop();
  }
});
