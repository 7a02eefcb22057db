// The Windows self-update under Wine, from the check to the restart, against a local update
// server on loopback (TLS with a throw-away certificate that the host trusts with
// --trust-loopback-cert, throw-away minisign keys). The host is quenvale-radio-e2e.exe (its update
// endpoint and key from the environment) with the tests' WebView2 loader, driven through the
// loader's command file; the package is an installer of version 0.7.0 made from the program's
// installer script, carrying the test's "new version". The update server is not asked under a
// certificate other than the trusted one. A package signed with another key, one cut short, and
// a signed one that is no program (the installer cannot start) are refused with the reason, the
// installed program still running and answering. A signed one is started as the installer in
// the configured mode ("passive") into the program's folder; the restart ends the program, and
// the installer puts the new version in its place and starts it.
// Needs the Wine prefix and the X display of the Windows test step (DISPLAY, WINEPREFIX) and the
// minisign and openssl programs. With QV_SHOTS set, the installer's passive window is
// photographed into that folder.
//   node update_run.mjs WINE_RUN E2E_EXE TEST_LOADER SETUP_0.7.0 NEW_VERSION_EXE
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../../../../e2e/desktop/lib/host.mjs';
import { UpdateServer } from '../../../../e2e/desktop/lib/updateServer.mjs';
import { startWineHost, text, windowsPath } from './wine_host.mjs';

const [wineRun, exe, loader, setup, newVersion] = process.argv.slice(2);

const updates = await UpdateServer.start({ target: 'windows' });
const work = mkdtempSync(join(tmpdir(), 'qv-windows-update-'));
let host = null;
let hostEnded = null;
try {
  const trusted = updates.key('trusted');
  updates.key('stranger');
  // The program's folder, with a space in its name as the installed one has.
  const folder = join(work, 'Quenvale Radio');
  mkdirSync(folder);
  const program = join(folder, 'quenvale-radio.exe');
  copyFileSync(exe, program);
  copyFileSync(loader, join(folder, 'WebView2Loader.dll'));
  const original = readFileSync(program);
  const pkg = join(work, 'Quenvale-Radio-0.7.0-x64-setup.exe');
  copyFileSync(setup, pkg);
  updates.served.package = readFileSync(pkg);
  // The user's folders in the prefix: the temporary one, and the installer's log in the local one.
  const user = join(process.env.WINEPREFIX, 'drive_c', 'users', userInfo().username);
  const temp = join(user, 'Temp');
  const installerLog = join(user, 'AppData', 'Local', 'net.quenvale.radio.overlay', 'installer.log');
  rmSync(installerLog, { force: true });
  const updateFolders = () => (existsSync(temp) ? readdirSync(temp) : [])
    .filter((name) => /^quenvale-update-[0-9a-f]{16}$/.test(name));
  const foldersBefore = updateFolders();
  const url = `${updates.origin}/package`;

  const newVersionJournal = join(work, 'new-version.txt');
  let runs = 0;
  // Starts the program trusting the certificate `cert`.
  const startHost = async (cert) => {
    const started = await startWineHost({
      wineRun, program, work, run: ++runs, args: ['--trust-loopback-cert', windowsPath(cert)],
      env: { ...updates.hostEnv(trusted), QV_NEW_VERSION_JOURNAL: windowsPath(newVersionJournal) },
    });
    host = started.proc;
    hostEnded = started.ended;
    return started.invoke;
  };

  // Another throw-away certificate: the update server's is not it, and is not trusted.
  const stranger = join(work, 'stranger.crt');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
    '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', join(work, 'stranger.key'), '-out', stranger], { stdio: 'ignore' });
  let invoke = await startHost(stranger);
  updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'trusted') };
  assert.deepEqual(await invoke('updater:check'), {
    ok: false, error: "update request failed: the server's certificate is not the trusted loopback certificate",
  });
  await invoke('quit_app');
  assert.equal(await hostEnded, 0);
  host = null;
  console.log('ok - an update server whose certificate is not the trusted one is not asked');

  invoke = await startHost(updates.certificate);
  const stillInstalled = async (what) => {
    assert.deepEqual(await invoke('app:version'), { ok: true, value: '0.6.0' }, what);
    assert.ok(readFileSync(program).equals(original), `${what}: the program is unchanged`);
    assert.equal(text(installerLog), '', `${what}: no installer ran`);
    assert.equal(text(newVersionJournal), '', `${what}: no new version ran`);
  };

  updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'stranger') };
  assert.deepEqual(await invoke('updater:check'), { ok: true, value: { version: '0.7.0' } });
  const otherKey = await invoke('updater:download_and_install');
  assert.match(otherKey.error, /^update signature rejected: the package was signed with another key/);
  await stillInstalled('signed with another key');
  console.log('ok - a package signed with another key is refused, nothing runs');

  updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'trusted') };
  updates.served.cutAfter = Math.floor(updates.served.package.length / 2);
  assert.equal((await invoke('updater:check')).ok, true);
  const cut = await invoke('updater:download_and_install');
  assert.match(cut.error, /^update request failed: the answer was cut short after \d+ of \d+ bytes$/);
  await stillInstalled('cut short');
  console.log(`ok - a download cut short is refused (${cut.error}), nothing runs`);

  // A signed package that is no program: the installer cannot start.
  updates.served.cutAfter = null;
  const notAProgram = join(work, 'not-a-program.exe');
  writeFileSync(notAProgram, 'signed, but no program\n');
  updates.served.package = readFileSync(notAProgram);
  updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(notAProgram, 'trusted') };
  assert.equal((await invoke('updater:check')).ok, true);
  const unstartable = await invoke('updater:download_and_install');
  assert.match(unstartable.error,
    /^cannot install the update: cannot start .*\\quenvale-update-[0-9a-f]+\\Quenvale-Radio-0\.7\.0-x64-setup\.exe: /);
  await stillInstalled('an installer that cannot start');
  assert.deepEqual(updateFolders(), foldersBefore, 'the installer that did not start is removed with its folder');
  console.log(`ok - an installer that cannot start is said (${unstartable.error}), nothing runs`);

  // An earlier update's folder, its installer long done, goes when the next one is fetched.
  const earlier = 'quenvale-update-00000000000000e0';
  mkdirSync(join(temp, earlier), { recursive: true });
  writeFileSync(join(temp, earlier, 'Quenvale-Radio-0.6.0-x64-setup.exe'), 'an earlier installer\n');
  updates.served.package = readFileSync(pkg);
  updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'trusted') };
  assert.equal((await invoke('updater:check')).ok, true);
  assert.deepEqual(await invoke('updater:download_and_install'), { ok: true, value: null });
  assert.ok(!existsSync(join(temp, earlier)), 'the earlier update\'s folder is removed');
  const fresh = updateFolders().filter((name) => !foldersBefore.includes(name));
  assert.equal(fresh.length, 1, `one fresh folder for the installer: ${fresh}`);
  assert.ok(readFileSync(join(temp, fresh[0], 'Quenvale-Radio-0.7.0-x64-setup.exe')).equals(updates.served.package));
  await waitFor('the installer waiting for the program',
    () => text(installerLog).includes('[installer] waiting for the running Quenvale Radio to end'),
    { timeout: 30000 });
  if (process.env.QV_SHOTS) {
    mkdirSync(process.env.QV_SHOTS, { recursive: true });
    await waitFor('the installer window',
      () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'Quenvale Radio'], { encoding: 'utf8' }).trim());
    execFileSync('import', ['-window', 'root', join(process.env.QV_SHOTS, 'update-installer-passive.png')]);
  }
  console.log(`ok - the signed package's installer started from ${fresh[0]} and waits for the program`);

  await invoke('process:restart');
  assert.equal(await hostEnded, 0, 'the program ended for the installer');
  host = null;
  const running = await waitFor('the new version',
    () => text(newVersionJournal).split(/\r?\n/).find((l) => l.startsWith('new version running ')),
    { timeout: 60000 });
  assert.equal(running, `new version running ${windowsPath(program)}`);
  assert.ok(readFileSync(program).equals(readFileSync(newVersion)), 'the new version is installed');
  const said = text(installerLog);
  assert.ok(said.includes(`[installer] installed Quenvale Radio 0.7.0 into ${windowsPath(folder)}`), said);
  assert.ok(said.includes('[installer] starting Quenvale Radio'), said);
  console.log('ok - the restart ended the program; the installer replaced it in its folder and started the new version');
} catch (e) {
  console.error(`FAIL: ${e.stack}`);
  for (const f of ['host-1.log', 'journal-1.txt', 'host-2.log', 'journal-2.txt', 'new-version.txt']) {
    console.error(`--- ${f}\n${text(join(work, f)).split('\n').slice(-40).join('\n')}`);
  }
  process.exitCode = 1;
} finally {
  if (host) {
    host.kill();
    await hostEnded;
  }
  updates.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(updates.work, { recursive: true, force: true });
}
