// The overlay and the mouse: clicks that come in one go with the pointer's move (the overlay
// takes the mouse over the radio's outline at all times, so none can reach the wrong window),
// and a right-click, which opens no menu of the web view.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Host, x, waitFor, sleep, windowBelowOverlay } from './lib/host.mjs';

const started = [];
after(() => {
  for (const p of started) p.kill('SIGKILL');
});

test('a click that comes with the pointer, on the radio or beside it, lands where the pointer is, every time', async () => {
  const below = await windowBelowOverlay();
  started.push(below.proc);
  const host = await Host.start();
  try {
    await waitFor('the radio drawn', () => host.eval(`!!document.querySelector('.rad-radio')`));
    // Locked, a press on the body starts no window drag.
    assert.equal((await host.invoke('set_settings', { patch: { positionLocked: true } })).ok, true);
    await waitFor('the radio locked', () => host.eval(`!document.querySelector('[data-shell-drag-region]')`));
    await host.eval(`window.__e2e_downs = 0; window.addEventListener('pointerdown', () => window.__e2e_downs++, true); true`);
    // The outline is in place once the pointer beside the radio reaches the window below.
    await host.pointAt(230, 300, false);
    const geo = host.geometry();
    // Each click comes in one go with the move from the other side of the radio's edge: the
    // chassis, the antenna, the chassis' far corner; right of it, beside the antenna.
    const on = [[110, 150], [20, 30], [200, 600]];
    const beside = [[230, 300], [120, 20], [60, 40]];
    const wrong = [];
    for (let i = 0; i < 30; i++) {
      const onRadio = i % 2 === 0;
      const [px, py] = (onRadio ? on : beside)[Math.floor(i / 2) % 3];
      const before = { below: below.presses, page: await host.eval('window.__e2e_downs') };
      x('xdotool', ['mousemove', String(geo.x + px), String(geo.y + py), 'click', '1']);
      const got = await waitFor(`the click at ${px},${py}`, async () => {
        const page = (await host.eval('window.__e2e_downs')) - before.page;
        return below.presses > before.below || page > 0 ? { below: below.presses - before.below, page } : null;
      }, { timeout: 5000, interval: 20 });
      if (got.page !== (onRadio ? 1 : 0) || got.below !== (onRadio ? 0 : 1)) wrong.push({ at: [px, py], ...got });
    }
    assert.deepEqual(wrong, [], 'clicks that went to the other side');
  } finally {
    await host.stop();
    below.proc.kill();
  }
});

test('a right-click on the overlay opens no menu of the web view; the page still hears it', async () => {
  const host = await Host.start();
  try {
    await host.quietPage();
    await host.eval(`window.__e2e_menus = 0; window.__e2e_downs = 0;
      addEventListener('contextmenu', () => window.__e2e_menus++, true);
      addEventListener('mousedown', () => window.__e2e_downs++, true); true`);
    // The host's windows on screen: the overlay alone (a menu is a window of its own).
    const shown = () => x('xdotool', ['search', '--onlyvisible', '--pid', String(host.proc.pid), '.']).trim().split('\n').map(Number);
    assert.deepEqual(shown(), [Number(host.window)]);
    await host.pointAt(120, 300, true);
    x('xdotool', ['click', '3']);
    await waitFor('the page\'s contextmenu event', () => host.eval('window.__e2e_menus === 1'));
    // An open menu would take the next click (it holds the pointer) and be on screen.
    x('xdotool', ['click', '1']);
    await waitFor('the next click in the page', () => host.eval('window.__e2e_downs === 2'));
    assert.deepEqual(shown(), [Number(host.window)]);
  } finally {
    await host.stop();
  }
});

test('a click on a key right after a drag of the radio or a right-click on it lands', async () => {
  const host = await Host.start();
  try {
    await waitFor('the radio drawn', () => host.eval(`!!document.querySelector('[data-shell-drag-region]')`));
    // A key acts on its pointerdown: the page counts those that reach the MENU key.
    await host.eval(`window.__e2e_keyDowns = 0;
      document.querySelector('[aria-label="Menu"]').addEventListener('pointerdown', () => window.__e2e_keyDowns++, true); true`);
    const key = await host.eval(`(() => { const b = document.querySelector('[aria-label="Menu"]').getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; })()`);
    // A point of the chassis itself, which drags the window.
    const body = await host.eval(`(() => { for (let y = 100; y < 650; y += 5) for (let x = 5; x < 235; x += 5) {
      const e = document.elementFromPoint(x, y); if (e?.getAttribute('data-shell-drag-region') === 'true') return { x, y }; } return null; })()`);
    assert.ok(body, 'no point of the radio drags it');
    let downs = 0;
    const clickKey = async (after) => {
      await host.pointAt(key.x, key.y, true);
      x('xdotool', ['click', '1']);
      downs++;
      await waitFor(`the click on the key after ${after}`, async () => (await host.eval('window.__e2e_keyDowns')) === downs, { timeout: 3000, interval: 20 });
    };
    for (let i = 0; i < 3; i++) {
      const start = host.geometry();
      await host.pointAt(body.x, body.y, true);
      x('xdotool', ['mousedown', '1']);
      // The window manager moves the window from when the host asks it to: the pointer moves
      // on until the window follows.
      let step = 0;
      await waitFor('the window moved by the drag', () => {
        step++;
        x('xdotool', ['mousemove', String(start.x + body.x - 10 * step), String(start.y + body.y - 5 * step)]);
        return host.geometry().x !== start.x;
      }, { interval: 100 });
      x('xdotool', ['mouseup', '1']);
      await clickKey('a drag');

      await host.pointAt(body.x, body.y, true);
      x('xdotool', ['click', '3']);
      await clickKey('a right-click');
    }
  } finally {
    await host.stop();
  }
});
