// Where the overlay appears: the place the position rules choose (the saved place while it is
// on a display, else the bottom-right corner of the work area) at every start, after hide and
// show by the toggle shortcut and by the host, after a close request, and after a restart;
// under openbox and with no window manager. A place nobody chose never reaches the position
// file. And the toggle shortcut pressed right after the map, during the show and many times
// quickly never loses the overlay's window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { endWithFile, Host, x, waitFor, sleep, configDir } from './lib/host.mjs';

const started = [];
after(async () => {
  for (const p of started) p.kill('SIGKILL');
});

// The suite's screen (scripts/desktop-session.sh) has no panels: the work area is the screen.
const SCREEN = { width: 1280, height: 1024 };
const OVERLAY = { width: 240, height: 660 };
const CORNER = { x: SCREEN.width - OVERLAY.width - 12, y: SCREEN.height - OVERLAY.height - 12 };
// A frame that a window manager keeps around an undecorated window moves the client by its
// border.
const near = (a, b) => Math.abs(a.x - b.x) <= 2 && Math.abs(a.y - b.y) <= 2;

function assertAt(host, want, when) {
  const geo = host.geometry();
  assert.ok(near(geo, want), `${when}: the overlay is at ${geo.x},${geo.y}, not at ${want.x},${want.y}`);
}

function savedPosition(host) {
  const file = join(configDir(host), 'window-position.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
}

function assertSavedAt(host, want, when) {
  const saved = savedPosition(host);
  if (saved) assert.ok(near(saved, want), `${when}: the file holds ${JSON.stringify(saved)}, not ${want.x},${want.y}`);
}

async function fullScreenBackdrop(env = process.env) {
  const p = endWithFile(spawn('xmessage', ['-bg', '#202020', '-fg', '#202020', '-geometry', `${SCREEN.width}x${SCREEN.height}+0+0`, '-name', 'placement-backdrop', ' '], { stdio: 'ignore', env }));
  started.push(p);
  const id = await waitFor('the backdrop', () => {
    try {
      return x('xdotool', ['search', '--classname', '^placement-backdrop$'], { env }).trim().split('\n').at(-1);
    } catch {
      return null;
    }
  });
  x('xdotool', ['windowactivate', '--sync', id], { env });
  return p;
}

async function toggle(host, state) {
  x('xdotool', ['key', 'ctrl+shift+r'], host.xenv);
  await waitFor(`the overlay ${state} by the shortcut`, () => host.mapState() === state);
}

// Each moment the player can bring the overlay back, checked against `want`.
async function everyWayBack(host, want) {
  await waitFor('the overlay mapped', () => host.mapState() === 'IsViewable');
  await sleep(300);
  assertAt(host, want, 'at start');
  for (let i = 0; i < 3; i++) {
    await toggle(host, 'IsUnMapped');
    await toggle(host, 'IsViewable');
    await sleep(200);
    assertAt(host, want, `after toggle ${i + 1}`);
  }
  assert.equal((await host.invoke('set_overlay_visible', { visible: false })).ok, true);
  await waitFor('hidden by the host', () => host.mapState() === 'IsUnMapped');
  assert.equal((await host.invoke('set_overlay_visible', { visible: true })).ok, true);
  await waitFor('shown by the host', () => host.mapState() === 'IsViewable');
  await sleep(200);
  assertAt(host, want, 'after hide and show by the host (the tray\'s Show)');
  if (!host.xenv.env) {
    x('xdotool', ['windowactivate', '--sync', host.window]);
    x('xdotool', ['key', 'alt+F4']);
    await waitFor('hidden by the close request', () => host.mapState() === 'IsUnMapped');
    await toggle(host, 'IsViewable');
    await sleep(200);
    assertAt(host, want, 'after a close request');
  }
  assertSavedAt(host, want, 'while running');
}

async function endWithSignal(host, signal) {
  host.proc.kill(signal);
  const { code } = await host.exited;
  assert.equal(code, 0, `the host ends with 0 on ${signal}`);
}

test('fresh starts, hide and show, close and restart put the overlay where the rules say', async () => {
  for (let run = 0; run < 3; run++) {
    // With a focused full-screen window below, and without one.
    const backdrop = run !== 1 ? await fullScreenBackdrop() : null;
    let host = await Host.start();
    const home = host.home;
    try {
      await everyWayBack(host, CORNER);
      await endWithSignal(host, run === 2 ? 'SIGINT' : 'SIGTERM');
      assertSavedAt(host, CORNER, 'after the signal');
      assert.ok(savedPosition(host), 'the signal saved the position');

      host = await Host.start({ home });
      await everyWayBack(host, CORNER);
      await host.stop();

      // A place the player chose comes back, and stays through hide and show.
      writeFileSync(join(configDir(host), 'window-position.json'), '{"x":100,"y":50}');
      host = await Host.start({ home });
      await everyWayBack(host, { x: 100, y: 50 });
    } finally {
      await host.stop();
      backdrop?.kill();
    }
  }
});

test('with no window manager the overlay goes where the rules say and comes back there', async () => {
  const number = [...Array(50).keys()].map((i) => 150 + i).find((n) => !existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`));
  const display = `:${number}`;
  const xvfb = endWithFile(spawn('Xvfb', [display, '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-noreset', '-nolisten', 'tcp'], { stdio: 'ignore' }));
  started.push(xvfb);
  const env = { ...process.env, DISPLAY: display };
  await waitFor('the bare X server', () => {
    try {
      x('xdpyinfo', [], { env });
      return true;
    } catch {
      return false;
    }
  });
  try {
    for (let run = 0; run < 2; run++) {
      const host = await Host.start({ display });
      try {
        await everyWayBack(host, CORNER);
        await endWithSignal(host, 'SIGTERM');
        assertSavedAt(host, CORNER, 'after the signal');
      } finally {
        await host.stop();
      }
    }
  } finally {
    xvfb.kill();
  }
});

test('the toggle shortcut right after the map, during the show and in bursts never loses the window', async () => {
  const hosts = Number(process.env.QV_E2E_TOGGLE_HOSTS ?? 4);
  let presses = 0;
  for (let run = 0; run < hosts; run++) {
    let early = 0;
    const host = await Host.start({
      onSpawn: (h) => {
        // Right after the map: press as soon as the window exists.
        (async () => {
          const id = await waitFor('the first map', () => h.findWindow(), { interval: 10 });
          for (; early < 4; early++) {
            x('xdotool', ['key', 'ctrl+shift+r']);
            await sleep(15);
          }
          return id;
        })().catch(() => {});
      },
    });
    try {
      await waitFor('the early presses', () => early >= 4);
      presses += early;
      for (let burst = 0; burst < 5; burst++) {
        // During the show: press again while the window is being mapped.
        x('xdotool', ['key', 'ctrl+shift+r']);
        await sleep(5 + burst * 20);
        // Many times quickly.
        x('xdotool', ['key', '--delay', '8', ...Array(16).fill('ctrl+shift+r')]);
        presses += 17;
        await sleep(100);
        assert.equal(host.proc.exitCode, null, `host ${run} ended after ${presses} presses:\n${host.log}`);
        assert.match(host.mapState(), /^Is(Viewable|UnMapped)$/);
      }
      if (host.mapState() !== 'IsViewable') await toggle(host, 'IsViewable');
      await sleep(200);
      assertAt(host, CORNER, `host ${run} after ${presses} presses`);
      await endWithSignal(host, 'SIGTERM');
      assertSavedAt(host, CORNER, 'after the presses');
    } catch (error) {
      error.message += `\nhost wrote:\n${host.log}`;
      throw error;
    } finally {
      await host.stop();
    }
  }
});
