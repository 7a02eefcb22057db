// The radio face in the real overlay (WebKitGTK under Xvfb with a compositing manager): its
// geometry measured from the DOM, the hit rectangle the host receives (a click through the
// clear part reaches the window below, a click on the radio does not), dragging by the chassis,
// a screenshot of every kind of screen from the fixtures (kept under build/test-artefacts/face),
// and the window's edges clear over the bright window below.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Host, x, waitFor, sleep, pixel, windowBelowOverlay } from './lib/host.mjs';

const artefacts = fileURLToPath(new URL('../../build/test-artefacts/face', import.meta.url));
const previewScript = fileURLToPath(new URL('../out/face-preview/face-preview.js', import.meta.url));
mkdirSync(artefacts, { recursive: true });

const started = [];
after(() => {
  for (const p of started) p.kill('SIGKILL');
});

// A window under the overlay that reports its button presses.
async function windowBelow() {
  const below = await windowBelowOverlay();
  started.push(below.proc);
  return below;
}

const OUTLINE = `(() => {
  const parts = [...document.querySelectorAll('.rad-chassis, .rad-antenna-whip, .rad-antenna-tip, .rad-antenna-collar')];
  const r = parts.map((p) => p.getBoundingClientRect());
  const radio = document.querySelector('.rad-radio').getBoundingClientRect();
  const html = getComputedStyle(document.documentElement);
  const body = getComputedStyle(document.body);
  return {
    radio: [radio.left, radio.top, radio.width, radio.height],
    union: [Math.min(...r.map((b) => b.left)), Math.min(...r.map((b) => b.top)),
      Math.max(...r.map((b) => b.right)) - Math.min(...r.map((b) => b.left)),
      Math.max(...r.map((b) => b.bottom)) - Math.min(...r.map((b) => b.top))],
    web: document.documentElement.classList.contains('is-web') || document.documentElement.style.getPropertyValue('--rad-web-zoom') !== '',
    page: [html.overflow, html.backgroundColor, body.margin, body.overflow, body.backgroundColor].join(' '),
    scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    amber: getComputedStyle(document.querySelector('.rad-radio')).getPropertyValue('--rad-amber').trim(),
    lcd: getComputedStyle(document.querySelector('.rad-screen')).textTransform,
    font: document.fonts.check('30px "Geist Mono Variable"'),
  };
})()`;

// Clicks at a point of the overlay, once the pointer there is on the overlay or passes through
// it as `onOverlay` says; tells whether the window below or the page got the click.
async function clickAt(host, below, px, py, onOverlay) {
  await host.eval('window.__e2e_downs = 0; true');
  await host.pointAt(px, py, onOverlay);
  const before = below.presses;
  x('xdotool', ['click', '1']);
  // The press reaches one side or neither; a loaded web process may take well over 400 ms to
  // deliver it to the page, so wait for either side (up to 3 s) before reading both.
  const seen = async () => ({ below: below.presses > before, page: (await host.eval('window.__e2e_downs')) > 0 });
  const since = Date.now();
  let result = await seen();
  while (!result.below && !result.page && Date.now() - since < 3000) {
    await sleep(50);
    result = await seen();
  }
  await sleep(200);
  return seen();
}

// Waits until the overlay shows the radio (the grille is dark, not the white window below).
async function painted(geo) {
  await waitFor('the radio on screen', () => {
    const [r, g, b] = pixel(geo.x + 110, geo.y + 150).slice(1).match(/../g).map((h) => parseInt(h, 16));
    return r + g + b < 200;
  }, { timeout: 30000, interval: 250 });
}

// The LCD's pixels as the screen shows them.
function lcdPixels(geo) {
  return execFileSync('import', ['-window', 'root', '-crop', `168x172+${geo.x + 26}+${geo.y + 174}`, '-depth', '8', 'rgb:-']);
}

// Waits until the LCD shows something else than `before` (the new screen has been painted).
async function repainted(geo, before) {
  await waitFor('the new screen painted', () => !lcdPixels(geo).equals(before), { timeout: 15000, interval: 200 });
}

function screenshot(geo, name) {
  x('import', ['-window', 'root', '-crop', `${geo.width}x${geo.height}+${geo.x}+${geo.y}`, '+repage', join(artefacts, `overlay-${name}.png`)]);
}

test('the radio in the overlay: its outline is the hit rectangle, the rest lets clicks through, the chassis drags', async () => {
  const below = await windowBelow();
  const host = await Host.start();
  try {
    await waitFor('the radio drawn', () => host.eval(`!!document.querySelector('.rad-radio') && document.fonts.status === 'loaded'`));
    const measured = await host.eval(OUTLINE);
    assert.deepEqual(measured, {
      radio: [0, 0, 220, 648],
      union: [0, 2, 220, 646],
      web: false,
      page: 'hidden rgba(0, 0, 0, 0) 0px hidden rgba(0, 0, 0, 0)',
      scroll: [240, 660],
      amber: '#ffb32b',
      lcd: 'uppercase',
      font: true,
    });
    await host.eval(`window.addEventListener('mousedown', () => window.__e2e_downs++, true); true`);
    const geo = host.geometry();
    // Right of the chassis and below it: clear, through to the window below.
    assert.deepEqual(await clickAt(host, below, 230, 300, false), { below: true, page: false });
    assert.deepEqual(await clickAt(host, below, 120, 655, false), { below: true, page: false });
    // Beside the antenna above the chassis: inside the rectangle but outside the radio's
    // outline, so through to the window below too.
    assert.deepEqual(await clickAt(host, below, 120, 20, false), { below: true, page: false });
    // A key takes the press itself (no window drag, no mousedown after a handled pointer down).
    await host.eval(`window.__e2e_keys = 0; document.querySelector('.rad-key').addEventListener('pointerdown', () => window.__e2e_keys++); true`);
    assert.deepEqual(await clickAt(host, below, 50, 423, true), { below: false, page: false });
    assert.equal(await host.eval('window.__e2e_keys'), 1);
    await painted(geo);
    screenshot(geo, 'product');

    // Pressing the bare chassis and dragging moves the window.
    await host.pointAt(110, 150, true);
    x('xdotool', ['mousedown', '1']);
    await sleep(200);
    for (let i = 1; i <= 6; i++) {
      x('xdotool', ['mousemove', String(geo.x + 110 - 10 * i), String(geo.y + 150 - 8 * i)]);
      await sleep(60);
    }
    x('xdotool', ['mouseup', '1']);
    const moved = await waitFor('the window moved', () => {
      const now = host.geometry();
      return now.x !== geo.x || now.y !== geo.y ? now : null;
    });
    assert.ok(Math.abs(moved.x - (geo.x - 60)) <= 2 && Math.abs(moved.y - (geo.y - 48)) <= 2, `${JSON.stringify(geo)} -> ${JSON.stringify(moved)}`);
  } finally {
    await host.stop();
    below.proc.kill();
  }
});

test('every kind of screen in the overlay, from the fixtures; hidden, the whole window lets clicks through', async () => {
  const below = await windowBelow();
  const host = await Host.start();
  try {
    const dist = process.env.QV_WEB_DIST;
    const sheet = readFileSync(join(dist, 'index.html'), 'utf8').match(/href="\.\/(assets\/index-[\w-]+\.css)"/)[1];
    await host.quietPage();
    await host.eval(`(() => {
      document.head.innerHTML = '<link rel="stylesheet" href="/${sheet}">';
      document.body.innerHTML = '<div id="root"></div>';
      return true; })()`);
    await waitFor('the style sheet', () => host.eval('document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0'));
    await host.eval(`location.hash = 'screen=idle'; ${readFileSync(previewScript, 'utf8')}; true`);
    await waitFor('the preview drawn', () => host.eval(`!!document.querySelector('.rad-screen') && document.fonts.status === 'loaded'`));
    assert.deepEqual((await host.eval(OUTLINE)).union, [0, 2, 220, 646]);
    const geo = host.geometry();
    const kinds = ['idle', 'idle-deafened', 'tx', 'tx-secure', 'denied-secure', 'rx', 'rx-many', 'whisper', 'denied', 'emergency', 'nomic', 'entry', 'entry-low',
      'linking', 'linking-refused', 'offline', 'blocked', 'blocked-link', 'update', 'pairing', 'menu', 'setup', 'setup-found', 'idle-tilde',
      'offline-elsewhere', 'settings-not-kept', 'tx-short', 'setup-done', 'rx-unheard', 'idle-again', 'idle-low', 'offline-low'];
    await painted(geo);
    let shown = lcdPixels(geo);
    for (const kind of [...kinds.slice(1), 'idle', 'rx&adjust=ch']) {
      await host.eval(`location.hash = 'screen=${kind}${kind.startsWith('idle-') ? '&deaf=1&dev=1' : ''}'; true`);
      await repainted(geo, shown);
      await sleep(300);
      shown = lcdPixels(geo);
      screenshot(geo, kind.replace('&adjust=ch', '-adjust'));
    }

    // The window's last row and column show the bright window below, untouched by the radio's
    // drop shadow and by the emergency glow.
    for (const [name, hash] of [['idle', 'screen=idle'], ['emergency', 'screen=emergency&emergency=1']]) {
      await host.eval(`location.hash = '${hash}'; true`);
      await repainted(geo, shown);
      await sleep(300);
      shown = lcdPixels(geo);
      screenshot(geo, `bright-${name}`);
      const edge = (crop) => [...execFileSync('import', ['-window', 'root', '-crop', crop, '-depth', '8', 'rgb:-'])];
      const lastRow = edge(`${geo.width}x1+${geo.x}+${geo.y + geo.height - 1}`);
      const lastColumn = edge(`1x${geo.height}+${geo.x + geo.width - 1}+${geo.y}`);
      assert.deepEqual([lastRow.length, lastColumn.length], [geo.width * 3, geo.height * 3]);
      assert.deepEqual([lastRow.filter((v) => v !== 255).length, lastColumn.filter((v) => v !== 255).length], [0, 0], name);
    }

    // Hidden: slid below the window, and the host's rectangle with it.
    await host.eval(`window.__e2e_downs = 0; window.addEventListener('mousedown', () => window.__e2e_downs++, true); location.hash = 'screen=idle&hidden=1'; true`);
    await waitFor('the slide', () => host.eval(`document.querySelector('.rad-antenna-tip').getBoundingClientRect().top === 662`));
    assert.deepEqual(await clickAt(host, below, 110, 150, false), { below: true, page: false });
    await host.eval(`location.hash = 'screen=idle'; true`);
    await waitFor('the slide back', () => host.eval(`document.querySelector('.rad-antenna-tip').getBoundingClientRect().top === 2`));
    await sleep(300);
    assert.deepEqual(await clickAt(host, below, 110, 150, true), { below: false, page: true });
  } finally {
    await host.stop();
    below.proc.kill();
  }
});
