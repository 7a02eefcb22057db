// The radio's controls and the keyboard focus in the real overlay (WebKitGTK under Xvfb): a
// mouse press focuses no control, so the keyboard's focus ring never shows after a click.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Host, x, waitFor, sleep, windowBelowOverlay } from './lib/host.mjs';

const artefacts = fileURLToPath(new URL('../../build/test-artefacts/face', import.meta.url));
mkdirSync(artefacts, { recursive: true });

const started = [];
after(() => {
  for (const p of started) p.kill('SIGKILL');
});

// After the window was dragged, WebKit delivers the next press on a key as a mouse down without
// a pointer down; a key press after it (the talk key, with the overlay focused) would show the
// keyboard's focus ring on that key. The mouse focuses no control, so no ring shows.
test('a click on MENU after a drag, then a key: no focus ring on MENU', async () => {
  const below = await windowBelowOverlay();
  started.push(below.proc);
  const host = await Host.start();
  try {
    await waitFor('the radio drawn', () => host.eval(`!!document.querySelector('.rad-radio') && document.fonts.status === 'loaded'`));
    await host.eval(`window.__e2e_menuDowns = 0;
      document.querySelector('.rad-nav__aux--l').addEventListener('mousedown', () => window.__e2e_menuDowns++, true); true`);
    const focus = `(() => { const a = document.activeElement; return { on: a.getAttribute('aria-label'), ring: a.matches(':focus-visible') }; })()`;
    // A drag, or the press after one, may be lost while the window settles: tried until a
    // press after a drag reaches MENU.
    for (let round = 0; round < 6 && (await host.eval('window.__e2e_menuDowns')) === 0; round++) {
      await host.pointAt(110, 150, true);
      const geo = host.geometry();
      x('xdotool', ['mousedown', '1']);
      await sleep(150);
      x('xdotool', ['mousemove', String(geo.x + 125), String(geo.y + 160)]);
      await sleep(300);
      x('xdotool', ['mouseup', '1']);
      await sleep(800);
      const menu = await host.eval(`(() => { const r = document.querySelector('.rad-nav__aux--l').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
      await host.pointAt(menu[0], menu[1], true);
      x('xdotool', ['click', '1']);
      await sleep(600);
    }
    assert.ok((await host.eval('window.__e2e_menuDowns')) > 0, 'a press reached MENU');
    x('xdotool', ['key', 'Down']);
    await sleep(400);
    assert.deepEqual(await host.eval(focus), { on: null, ring: false });
    const geo = host.geometry();
    x('import', ['-window', 'root', '-crop', `${geo.width}x${geo.height}+${geo.x}+${geo.y}`, '+repage', join(artefacts, 'overlay-menu-clicked-after-drag.png')]);
  } finally {
    await host.stop();
    below.proc.kill();
  }
});
