// Drives the real desktop host under the suite's X server: starts it with its own home
// folders, reaches its page through WebKit's remote inspector on loopback (test builds only
// let the inspector in), and reads the window with the X tools.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, mkdirSync, chmodSync, existsSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort } from '../../browser/support/ports.mjs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const WebSocket = require('ws');

export const HOST_BINARY = process.env.QV_E2E_HOST;

// Processes a test file started that must not outlive it. A test that runs out of its time is
// abandoned where it waits, so its own clean-up never runs, and the test runner then ends the
// file with SIGTERM: whatever is still running is ended here, so that the files after it get a
// display with no host of this one's left on it.
const started = new Map();
process.on('exit', () => {
  for (const [proc, signal] of started) proc.kill(signal);
});
process.on('SIGTERM', () => process.exit(143));

/** Ends `proc` with `signal` if it still runs when this test file's process ends. */
export function endWithFile(proc, signal = 'SIGKILL') {
  started.set(proc, signal);
  proc.on('exit', () => started.delete(proc));
  return proc;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, probe, { timeout = 10000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function x(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

// One WebKit remote-inspector connection to the host's page.
class Inspector {
  constructor(port) {
    this.port = port;
    this.nextId = 1;
    this.pending = new Map();
    this.target = null;
  }

  async connect() {
    this.target = null;
    const html = await waitFor('the inspector server', async () => {
      const res = await fetch(`http://127.0.0.1:${this.port}/`);
      const text = await res.text();
      return /socket\/\d+\/\d+\/WebPage/.test(text) ? text : null;
    });
    const path = html.match(/socket\/\d+\/\d+\/WebPage/)[0];
    const ws = new WebSocket(`ws://127.0.0.1:${this.port}/${path}`);
    this.ws = ws;
    ws.on('close', () => {
      if (this.ws === ws) this.ws = null;
    });
    ws.on('message', (m) => this.onMessage(JSON.parse(String(m))));
    await new Promise((resolve, reject) => {
      ws.once('open', resolve);
      ws.once('error', reject);
    });
    await waitFor('the page target', () => this.target);
  }

  onMessage(msg) {
    if (msg.method === 'Target.targetCreated') this.target = msg.params.targetInfo.targetId;
    if (msg.method === 'Target.targetDestroyed' && msg.params.targetId === this.target) this.target = null;
    if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        waiter(inner);
      }
    }
  }

  // Evaluates an expression in the page and returns its value (JSON-able values only).
  async eval(expression) {
    // A restarted program has a new inspector server on the same port.
    if (!this.ws) await this.connect();
    const target = await waitFor('the page target', () => this.target);
    const id = this.nextId++;
    const reply = new Promise((resolve) => this.pending.set(id, resolve));
    this.ws.send(JSON.stringify({
      id: this.nextId++,
      method: 'Target.sendMessageToTarget',
      params: {
        targetId: target,
        message: JSON.stringify({ id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }),
      },
    }));
    const inner = await Promise.race([reply, sleep(5000).then(() => ({ timeout: true }))]);
    if (inner.timeout) throw new Error(`no answer to ${expression}`);
    if (inner.error) throw new Error(inner.error.message);
    if (inner.result.wasThrown) throw new Error(`page threw: ${JSON.stringify(inner.result.result)}`);
    return inner.result.result.value;
  }

  close() {
    this.ws?.close();
  }
}

// A running host with its own home, configuration and data folders.
export class Host {
  // `display` runs the host on another X display than the suite's (its X tools follow);
  // `onSpawn(host)` is called as soon as the process runs, before its page is reached.
  static async start({ home, args = [], env = {}, binary, display, onSpawn } = {}) {
    const host = new Host();
    host.xenv = display ? { env: { ...process.env, DISPLAY: display } } : {};
    host.home = home ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
    host.port = await freePort();
    host.binary = binary ?? HOST_BINARY;
    host.log = '';
    host.proc = endWithFile(spawn(host.binary, args, {
      env: {
        ...Host.environment(host.home),
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${host.port}`,
        ...(display ? { DISPLAY: display } : {}),
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    }));
    host.proc.stdout.on('data', (d) => { host.log += d; });
    host.proc.stderr.on('data', (d) => { host.log += d; });
    host.exited = new Promise((resolve) => host.proc.on('exit', (code, signal) => resolve({ code, signal })));
    onSpawn?.(host);
    host.inspector = new Inspector(host.port);
    try {
      await host.inspector.connect();
      // The view shows an empty document of no origin before the front end: wait for the front end.
      await waitFor('the page load', () => host.eval('location.protocol === "quenvale:" && document.readyState === "complete"'));
      host.window = await waitFor('the overlay window', () => host.findWindow());
    } catch (error) {
      // A host that did not come up is not left running behind the failed test.
      await host.stop();
      error.message += `\nhost wrote:\n${host.log}`;
      throw error;
    }
    return host;
  }

  // The environment of a host whose folders are all under `home`.
  static environment(home) {
    return {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
    };
  }

  // A copy of the host executable in a folder of its own (the update test replaces it).
  static copyBinary() {
    const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-bin-'));
    const path = join(dir, 'quenvale-radio');
    copyFileSync(HOST_BINARY, path);
    chmodSync(path, 0o755);
    return path;
  }

  findWindow() {
    try {
      const ids = x('xdotool', ['search', '--pid', String(this.proc.pid), '--name', '^Quenvale Radio$'], this.xenv).trim().split('\n').filter(Boolean);
      // The toolkit keeps a small unmapped helper window of the same name; the overlay is the
      // one of its configured size (the order of the two differs with and without a window
      // manager).
      const overlay = ids.find((id) => /Width:\s+240\b/.test(x('xwininfo', ['-id', id], this.xenv)));
      return overlay ?? ids.at(-1) ?? null;
    } catch {
      return null;
    }
  }

  eval(expression) {
    return this.inspector.eval(expression);
  }

  // From now on the page notes the wall-clock time of each binary (audio) frame it sends on its
  // socket, in window.__qvSent (read by sentFrames).
  stampSentFrames() {
    return this.eval(`(() => {
      window.__qvSent = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        if (typeof data !== 'string') window.__qvSent.push(Date.now());
        return send.call(this, data);
      };
      return true;
    })()`);
  }

  // The times noted since stampSentFrames, in ms since the epoch.
  sentFrames() {
    return this.eval('window.__qvSent');
  }

  // From now on the page notes the wall-clock time at which each press and release of the talk
  // key reached it, in window.__qvTalkKey (read by talkKeyStamps): as the bridge reads the host's
  // message, before any of the page's listeners runs.
  stampTalkKey() {
    return this.eval(`(() => {
      window.__qvTalkKey = [];
      const parse = JSON.parse;
      JSON.parse = function (...args) {
        const value = parse.apply(this, args);
        if (value?.event === 'ptt://press' || value?.event === 'ptt://release') window.__qvTalkKey.push({ event: value.event, at: Date.now() });
        return value;
      };
      return true;
    })()`);
  }

  // The stamps noted since stampTalkKey: [{ event, at }], `at` in ms since the epoch.
  talkKeyStamps() {
    return this.eval('window.__qvTalkKey');
  }

  // Calls a host command through the page's bridge; returns {ok, value} or {ok: false, error}.
  invoke(name, args = {}) {
    return this.settle(`window.__QUENVALE_SHELL__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
  }

  // Awaits an expression in the page; returns {ok, value} or {ok: false, error} (its text).
  async settle(expression) {
    const slot = `__e2e_${Math.random().toString(36).slice(2)}`;
    await this.eval(`window.${slot} = null; Promise.resolve().then(() => (${expression}))
      .then((value) => { window.${slot} = { ok: true, value }; }, (error) => { window.${slot} = { ok: false, error: String(error) }; }); true`);
    return waitFor(`the result of ${expression}`, () => this.eval(`window.${slot}`));
  }

  // Waits until the page has started afresh (the program restarted): the named global is gone.
  waitForFreshPage(global) {
    return waitFor('the restarted page', async () => {
      try {
        return (await this.eval(`document.readyState === "complete" && window.${global} === undefined`)) === true;
      } catch {
        return false;
      }
    }, { timeout: 30000 });
  }

  // Records the named events in the page (window.__e2e_events).
  async record(events) {
    await this.eval(`(() => { window.__e2e_events = window.__e2e_events || [];
      for (const e of ${JSON.stringify(events)}) window.__QUENVALE_SHELL__.listen(e, (ev) => window.__e2e_events.push({ event: ev.event, payload: ev.payload }));
      return true; })()`);
  }

  events() {
    return this.eval('window.__e2e_events || []');
  }

  // Replaces the front end with a quiet document of the same origin, in which only the bridge
  // runs: the capture worklet's source, an embedded file shown as text.
  //
  // A front end that has just loaded saves its settings at once and again 500 ms later, and the
  // replaced document can still deliver that later save after the quiet page has loaded, over
  // whatever a test sets by then. So its saves are let end first: the settings file is there
  // (in a fresh home, the first save makes it) and its last write is 1 s old.
  async quietPage() {
    const file = join(configDir(this), 'settings.json');
    await waitFor('the front end\'s settings saves to end',
      () => existsSync(file) && Date.now() - statSync(file).mtimeMs >= 1000, { timeout: 30000 });
    await this.eval('location.replace("quenvale://localhost/pcm-capture-worklet.js"); true');
    await waitFor('the quiet page', () => this.eval('location.pathname === "/pcm-capture-worklet.js" && document.readyState === "complete" && !!window.__QUENVALE_SHELL__'));
  }

  windowProps() {
    return x('xprop', ['-id', this.window], this.xenv);
  }

  mapState() {
    return x('xwininfo', ['-id', this.window], this.xenv).match(/Map State: (\w+)/)[1];
  }

  // The overlay's top-level window: its frame under a window manager.
  topLevel() {
    let id = Number(this.window);
    for (;;) {
      const tree = x('xwininfo', ['-tree', '-id', String(id)], this.xenv);
      const [root, parent] = ['Root', 'Parent'].map((w) => parseInt(tree.match(new RegExp(`${w} window id: (0x[0-9a-f]+)`))[1], 16));
      if (parent === root) return id;
      id = parent;
    }
  }

  // Moves the pointer to (px, py) of the overlay and waits until the X server gives the pointer
  // there to the overlay (onOverlay) or to what lies below it. The host follows the pointer on a
  // thread of its own and sees a warp, which is what xdotool makes, only at its next full read
  // of the pointer (up to 250 ms later), so a click right after the move may land on either.
  async pointAt(px, py, onOverlay) {
    const geo = this.geometry();
    x('xdotool', ['mousemove', String(Math.round(geo.x + px)), String(Math.round(geo.y + py))], this.xenv);
    const overlay = this.topLevel();
    await waitFor(onOverlay ? 'the pointer on the overlay' : 'the pointer through the overlay', () => {
      const under = Number(x('xdotool', ['getmouselocation', '--shell'], this.xenv).match(/WINDOW=(\d+)/)[1]);
      return (under === overlay) === onOverlay;
    }, { timeout: 5000, interval: 20 });
  }

  // The process ids of WebKit's web processes that the host started (its descendants).
  webProcesses() {
    const table = x('ps', ['-e', '-o', 'pid=,ppid=']).trim().split('\n').map((l) => l.trim().split(/\s+/));
    const below = new Set([String(this.proc.pid)]);
    for (let grew = true; grew;) {
      grew = false;
      for (const [pid, ppid] of table) if (below.has(ppid) && !below.has(pid)) grew = below.add(pid);
    }
    return [...below].filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
      } catch {
        return false;
      }
    }).map(Number);
  }

  geometry() {
    const info = x('xwininfo', ['-id', this.window], this.xenv);
    const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'), depth: num('Depth') };
  }

  async stop() {
    this.inspector.close();
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      await Promise.race([this.exited, sleep(3000)]);
      if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
    }
  }
}

export function configDir(host) {
  return join(host.home, '.config', 'net.quenvale.radio.overlay');
}

export function ensureDir(path) {
  mkdirSync(path, { recursive: true });
  return path;
}

// The colour of one screen pixel, as "#rrggbb".
export function pixel(px, py) {
  const out = x('import', ['-window', 'root', '-crop', `1x1+${px}+${py}`, '-depth', '8', 'txt:-']);
  return out.match(/#[0-9A-Fa-f]{6}/)[0].toLowerCase();
}

// A window under the overlay, the size of the screen, that counts its button presses
// (`presses`); the caller ends its process.
export async function windowBelowOverlay() {
  const proc = endWithFile(spawn('xev', ['-geometry', '1280x1024+0+0', '-event', 'button', '-name', 'below'], { stdio: ['ignore', 'pipe', 'ignore'] }));
  const below = { proc, presses: 0 };
  proc.stdout.on('data', (d) => { below.presses += (String(d).match(/ButtonPress/g) ?? []).length; });
  await waitFor('the window below', () => {
    try {
      return x('xdotool', ['search', '--name', '^below$']).trim();
    } catch {
      return null;
    }
  });
  return below;
}
