// The Windows self-updater under Wine against a hostile update server of the test's own on
// loopback: a package that never ends (chunked, no length), one that announces 10^15 bytes, one
// that trickles a few bytes a second, one that comes steadily but past the whole download's
// deadline, an update answer of 200 MB, offers of the running and of older versions, and a
// package address where nothing listens. Each is refused or given up with its reason in words,
// nothing of it is kept, and the radio goes on answering; a check is answered while a download
// runs. The host is quenvale-radio-e2e.exe with the tests' loader and a stall window and
// download deadline shortened for the test (its own are 30 s and 10 minutes). Prints the
// program's resident memory around the endless download and how long the stalled download took
// to be given up.
//   node hostile_update_run.mjs WINE_RUN E2E_EXE TEST_LOADER
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { pour, UpdateServer } from '../../../../e2e/desktop/lib/updateServer.mjs';
import { startWineHost, text, windowsPath } from './wine_host.mjs';

const [wineRun, exe, loader] = process.argv.slice(2);
const STALL_MS = 2000;
const DEADLINE_MS = 5000;
const MiB = 1024 * 1024;

// A loopback port where nothing listens.
async function closedPort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// The resident memory of a process now and at its peak, in MiB (Linux's view of the Wine process).
function memory(pid) {
  const status = text(`/proc/${pid}/status`);
  const kib = (name) => Number((status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [])[1] ?? NaN);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

const updates = await UpdateServer.start({ target: 'windows' });
const work = mkdtempSync(join(tmpdir(), 'qv-windows-hostile-update-'));
let host = null;
try {
  const trusted = updates.key('trusted');
  const folder = join(work, 'Quenvale Radio');
  mkdirSync(folder);
  const program = join(folder, 'quenvale-radio-e2e.exe');
  copyFileSync(exe, program);
  copyFileSync(loader, join(folder, 'WebView2Loader.dll'));
  const temp = join(process.env.WINEPREFIX, 'drive_c', 'users', userInfo().username, 'Temp');
  const updateFolders = () => (existsSync(temp) ? readdirSync(temp) : [])
    .filter((name) => name.startsWith('quenvale-update-'));
  const foldersBefore = updateFolders();

  host = await startWineHost({
    wineRun, program, work, run: 1, args: ['--trust-loopback-cert', windowsPath(updates.certificate)],
    env: {
      ...updates.hostEnv(trusted),
      QV_E2E_UPDATE_STALL_MS: String(STALL_MS),
      QV_E2E_UPDATE_DEADLINE_MS: String(DEADLINE_MS),
    },
  });
  const { invoke } = host;
  const offer = (path, version = '0.7.0') => {
    updates.served.manifest = { version, url: `${updates.origin}${path}`, signature: 'c2ln' };
  };
  // The radio goes on: it answers, has kept nothing and started no installer.
  const goesOn = async (what) => {
    assert.deepEqual(await invoke('app:version'), { ok: true, value: '0.6.0' }, what);
    assert.deepEqual(updateFolders(), foldersBefore, `${what}: nothing of the download is kept`);
  };
  // Offers the package at `path`, answered by `route`, and gives the download's refusal.
  const download = async (path, route) => {
    updates.served.routes[path] = route;
    offer(path);
    assert.deepEqual(await invoke('updater:check'), { ok: true, value: { version: '0.7.0' } });
    const started = Date.now();
    const answer = await invoke('updater:download_and_install');
    assert.equal(answer.ok, false, `${path} is refused`);
    return { error: answer.error, seconds: (Date.now() - started) / 1000 };
  };

  // 1. A package without a length that never ends.
  let endless;
  const before = memory(host.proc.pid);
  const unbounded = await download('/endless', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    endless = pour(res);
  });
  const after = memory(host.proc.pid);
  assert.equal(unbounded.error, 'update request failed: the package is larger than the limit of 64 MiB');
  await goesOn('an endless package');
  console.log(`ok - an endless package is refused at its cap after ${Math.round(endless.sent() / MiB)} MiB ` +
    `sent (${unbounded.error}); resident memory ${before.rss.toFixed(0)} MiB before, ` +
    `${after.rss.toFixed(0)} MiB after, peak ${after.peak.toFixed(0)} MiB`);

  // 2. A length of 10^15 announced: refused at once, before its body is read.
  let huge;
  const announced = await download('/huge', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': '1000000000000000' });
    huge = pour(res);
  });
  assert.equal(announced.error, 'update request failed: the package is larger than the limit of 64 MiB ' +
    '(it announced 1000000000000000 bytes)');
  assert.ok(huge.sent() < 64 * MiB, `the announced body is not read (${huge.sent()} bytes went)`);
  await goesOn('a package of 10^15 bytes');
  console.log(`ok - a package announcing 10^15 bytes is refused at once (${announced.seconds} s)`);

  // 3. A package trickling a few bytes a second: given up once a stall window brought too little.
  const stalled = await download('/trickle', (req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(MiB) });
    pour(res, { chunk: 1, every: 250 });
  });
  assert.match(stalled.error,
    /^update request failed: the package stalled: less than 4 KiB came in 2 s \([^)]+ had come\)$/);
  await goesOn('a trickling package');
  console.log(`ok - a trickling package is given up after ${stalled.seconds} s (${stalled.error})`);

  // 4. A package coming steadily but slower than its deadline allows; meanwhile a check is
  // answered, the download still running.
  let steady;
  updates.served.routes['/steady'] = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(60 * MiB) });
    steady = pour(res, { chunk: 16 * 1024, every: 50, upTo: 60 * MiB });
  };
  offer('/steady');
  assert.equal((await invoke('updater:check')).ok, true);
  const slow = invoke('updater:download_and_install');
  const started = Date.now();
  while (!steady?.sent()) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.deepEqual(await invoke('updater:check'), { ok: true, value: { version: '0.7.0' } });
  assert.ok(steady.open(), 'the check was answered while the download ran');
  const overlong = await slow;
  assert.match(overlong.error,
    /^update request failed: the package took longer than the limit of 5 s \([^)]+ had come\)$/);
  await goesOn('an overlong download');
  console.log(`ok - a check is answered during a download; the download is given up past its deadline ` +
    `after ${(Date.now() - started) / 1000} s (${overlong.error})`);

  // 5. An update answer of 200 MB: read no further than its cap, and said to be too large.
  updates.served.routes[updates.endpointPath] = (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.write('{"version":"0.7.0","url":"https://127.0.0.1/p","signature":"');
    pour(res, { upTo: 200 * 1000 * 1000 });
  };
  assert.deepEqual(await invoke('updater:check'), {
    ok: false, error: "update request failed: the update server's answer is larger than the limit of 64 KiB",
  });
  delete updates.served.routes[updates.endpointPath];
  await goesOn('a 200 MB answer');
  console.log('ok - an update answer of 200 MB is refused as too large');

  // 6. The running version and older ones are no update: nothing is downloaded.
  for (const version of ['0.6.0', '0.5.0', 'v0.6']) {
    offer('/package', version);
    updates.requests.length = 0;
    assert.deepEqual(await invoke('updater:check'), { ok: true, value: null }, version);
    assert.deepEqual(await invoke('updater:download_and_install'),
      { ok: false, error: 'no update is pending: check for one first' }, version);
    assert.ok(!updates.requests.some((r) => r.url === '/package'), `${version}: nothing is downloaded`);
  }
  await goesOn('the same or an older version');
  console.log('ok - an offer of the running version or an older one is no update');

  // 7. WinHTTP's refusals in words beside their code.
  updates.served.manifest = {
    version: '0.7.0', url: `https://127.0.0.1:${await closedPort()}/package`, signature: 'c2ln',
  };
  assert.equal((await invoke('updater:check')).ok, true);
  const unreachable = await invoke('updater:download_and_install');
  assert.match(unreachable.error,
    /^update request failed: WinHttpSendRequest: [A-Z][a-z]*( [a-z]+)+ \(0x80072EFD\)$/);
  await goesOn('an unreachable package');
  console.log(`ok - a refusal says its reason in words (${unreachable.error})`);

  await invoke('quit_app');
  assert.equal(await host.ended, 0);
  host = null;
} catch (e) {
  console.error(`FAIL: ${e.stack}`);
  for (const f of ['host-1.log', 'journal-1.txt']) {
    console.error(`--- ${f}\n${text(join(work, f)).split('\n').slice(-40).join('\n')}`);
  }
  process.exitCode = 1;
} finally {
  if (host) {
    host.proc.kill();
    await host.ended;
  }
  updates.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(updates.work, { recursive: true, force: true });
}
