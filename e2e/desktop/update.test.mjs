// Self-update against a local update server on loopback: a package whose signature does not
// verify is refused and nothing is replaced; a signed one is installed and the program
// restarts from it; an endless, oversized or stalled download, an oversized answer and an offer
// of the running version are refused with their reason, the program going on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, appendFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { Host, waitFor } from './lib/host.mjs';
import { pour, UpdateServer } from './lib/updateServer.mjs';

let updates;

before(async () => {
  updates = await UpdateServer.start();
});

after(() => updates?.close());

test('the loopback certificate given on the command line is trusted for 127.0.0.1 alone', async () => {
  const probe = async (host, origin) => {
    await host.eval(`window.__e2e_tls = null; fetch(${JSON.stringify(origin)} + '/nothing', { mode: 'no-cors' })
      .then(() => { window.__e2e_tls = 'reached'; }, () => { window.__e2e_tls = 'refused'; }); true`);
    return waitFor('the fetch', () => host.eval('window.__e2e_tls'));
  };
  const plain = await Host.start();
  try {
    assert.equal(await probe(plain, updates.origin), 'refused');
  } finally {
    await plain.stop();
  }
  const trusting = await Host.start({ args: ['--trust-loopback-cert', updates.certificate] });
  try {
    assert.equal(await probe(trusting, updates.origin), 'reached');
    // The same certificate under another name of the same machine is not trusted.
    assert.equal(await probe(trusting, `https://localhost:${updates.port}`), 'refused');
  } finally {
    await trusting.stop();
  }
});

test('a bad signature is refused and nothing replaced; a good one is installed and restarts', async () => {
  const trusted = updates.key('trusted');
  updates.key('stranger');
  const binary = Host.copyBinary();
  const original = readFileSync(binary);
  const pkg = join(updates.work, 'package');
  writeFileSync(pkg, original);
  appendFileSync(pkg, '\n#quenvale-e2e-update\n');
  updates.served.package = readFileSync(pkg);

  const host = await Host.start({
    binary,
    args: ['--trust-loopback-cert', updates.certificate],
    env: updates.hostEnv(trusted),
  });
  try {
    await host.quietPage();
    const url = `${updates.origin}/package`;

    updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'stranger') };
    assert.deepEqual(await host.invoke('updater:check'), { ok: true, value: { version: '0.7.0' } });
    const refused = await host.invoke('updater:download_and_install');
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^update signature rejected: the package was signed with another key/);
    assert.ok(readFileSync(binary).equals(original), 'the program is unchanged');

    updates.served.manifest = { version: '0.7.0', url, signature: updates.sign(pkg, 'trusted') };
    updates.served.package = Buffer.concat([readFileSync(pkg), Buffer.from('tampered')]);
    assert.equal((await host.invoke('updater:check')).ok, true);
    const tampered = await host.invoke('updater:download_and_install');
    assert.match(tampered.error, /^update signature rejected: the signature does not match the package/);
    assert.ok(readFileSync(binary).equals(original));

    updates.served.package = readFileSync(pkg);
    assert.equal((await host.invoke('updater:check')).ok, true);
    assert.deepEqual(await host.invoke('updater:download_and_install'), { ok: true, value: null });
    assert.ok(readFileSync(binary).equals(updates.served.package), 'the signed package is installed');

    await host.eval('window.__e2e_before_restart = true');
    await host.eval('window.__QUENVALE_SHELL__.invoke("process:restart"), true').catch(() => true);
    // The same process runs the new program: its page starts afresh.
    await host.waitForFreshPage('__e2e_before_restart');
    assert.equal(readlinkSync(`/proc/${host.proc.pid}/exe`), binary);
    assert.equal(host.proc.exitCode, null);
  } finally {
    await host.stop();
  }
});

test('an endless, oversized or stalled download and an oversized answer are refused; the same version is no update', async () => {
  const key = updates.key('hostile');
  const binary = Host.copyBinary();
  const original = readFileSync(binary);
  const host = await Host.start({
    binary,
    args: ['--trust-loopback-cert', updates.certificate],
    // A stall window short enough for the test (the program's own is 30 s).
    env: { ...updates.hostEnv(key), QV_E2E_UPDATE_STALL_MS: '2000' },
  });
  const MiB = 1024 * 1024;
  const offer = (path, version = '0.7.0') => {
    updates.served.manifest = { version, url: `${updates.origin}${path}`, signature: 'c2ln' };
  };
  try {
    await host.quietPage();
    updates.served.routes['/endless'] = (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      pour(res);
    };
    updates.served.routes['/huge'] = (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': '1000000000000000' });
      pour(res);
    };
    updates.served.routes['/trickle'] = (req, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(MiB) });
      pour(res, { chunk: 1, every: 250 });
    };
    for (const [path, error] of [
      ['/endless', /^update request failed: the package is larger than the limit of 64 MiB$/],
      ['/huge', /^update request failed: the package is larger than the limit of 64 MiB \(it announced 1000000000000000 bytes\)$/],
      ['/trickle', /^update request failed: the package stalled: less than 4 KiB came in 2 s \([^)]+ had come\)$/],
    ]) {
      offer(path);
      assert.deepEqual(await host.invoke('updater:check'), { ok: true, value: { version: '0.7.0' } }, path);
      const refused = await host.invoke('updater:download_and_install');
      assert.match(refused.error, error, path);
    }
    updates.served.routes[updates.endpointPath] = (req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"version":"0.7.0","url":"https://127.0.0.1/p","signature":"');
      pour(res, { upTo: 200 * 1000 * 1000 });
    };
    assert.deepEqual(await host.invoke('updater:check'), {
      ok: false, error: "update request failed: the update server's answer is larger than the limit of 64 KiB",
    });
    delete updates.served.routes[updates.endpointPath];
    offer('/endless', '0.6.0');
    assert.deepEqual(await host.invoke('updater:check'), { ok: true, value: null });
    assert.ok(readFileSync(binary).equals(original), 'the program is unchanged');
    assert.equal(host.proc.exitCode, null, 'the program goes on');
  } finally {
    await host.stop();
    updates.served.routes = {};
    updates.served.manifest = null;
  }
});
