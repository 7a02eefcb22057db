// Self-update against a local update server on loopback: a package whose signature does not
// verify is refused and nothing is replaced; a signed one is installed and the program
// restarts from it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, appendFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, waitFor } from './lib/host.mjs';

const work = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
let server;
let server6;
let port;
const served = { manifest: null, package: null };

function minisignKey(name) {
  execFileSync('minisign', ['-G', '-W', '-p', join(work, `${name}.pub`), '-s', join(work, `${name}.key`)], { stdio: 'ignore' });
  return readFileSync(join(work, `${name}.pub`), 'utf8');
}

function sign(file, key) {
  execFileSync('minisign', ['-S', '-s', join(work, `${key}.key`), '-m', file, '-x', `${file}.${key}.minisig`, '-t', 'e2e'], { stdio: 'ignore' });
  return readFileSync(`${file}.${key}.minisig`, 'utf8');
}

before(async () => {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
    '-keyout', join(work, 'tls.key'), '-out', join(work, 'tls.crt')], { stdio: 'ignore' });
  const handler = (req, res) => {
    if (req.url === '/updates/linux/x86_64/0.6.0') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(served.manifest));
    } else if (req.url === '/package') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end(served.package);
    } else {
      res.writeHead(404);
      res.end();
    }
  };
  const tls = { key: readFileSync(join(work, 'tls.key')), cert: readFileSync(join(work, 'tls.crt')) };
  server = createServer(tls, handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  // "localhost" may resolve to the IPv6 loopback: answer there too, so that a refusal under
  // that name is the certificate's.
  server6 = createServer(tls, handler);
  await new Promise((resolve) => {
    server6.once('error', () => { server6 = null; resolve(); });
    server6.listen(port, '::1', resolve);
  });
});

after(() => {
  server?.close();
  server6?.close();
});

test('the loopback certificate given on the command line is trusted for 127.0.0.1 alone', async () => {
  const probe = async (host, origin) => {
    await host.eval(`window.__e2e_tls = null; fetch(${JSON.stringify(origin)} + '/nothing', { mode: 'no-cors' })
      .then(() => { window.__e2e_tls = 'reached'; }, () => { window.__e2e_tls = 'refused'; }); true`);
    return waitFor('the fetch', () => host.eval('window.__e2e_tls'));
  };
  const plain = await Host.start();
  try {
    assert.equal(await probe(plain, `https://127.0.0.1:${port}`), 'refused');
  } finally {
    await plain.stop();
  }
  const trusting = await Host.start({ args: ['--trust-loopback-cert', join(work, 'tls.crt')] });
  try {
    assert.equal(await probe(trusting, `https://127.0.0.1:${port}`), 'reached');
    // The same certificate under another name of the same machine is not trusted.
    assert.equal(await probe(trusting, `https://localhost:${port}`), 'refused');
  } finally {
    await trusting.stop();
  }
});

test('a bad signature is refused and nothing replaced; a good one is installed and restarts', async () => {
  const trusted = minisignKey('trusted');
  minisignKey('stranger');
  const binary = Host.copyBinary();
  const original = readFileSync(binary);
  const pkg = join(work, 'package');
  writeFileSync(pkg, original);
  appendFileSync(pkg, '\n#quenvale-e2e-update\n');
  served.package = readFileSync(pkg);

  const host = await Host.start({
    binary,
    args: ['--trust-loopback-cert', join(work, 'tls.crt')],
    env: {
      QV_E2E_UPDATE_ENDPOINT: `https://127.0.0.1:${port}/updates/{{target}}/{{arch}}/{{current_version}}`,
      QV_E2E_UPDATE_PUBLIC_KEY: Buffer.from(trusted).toString('base64'),
    },
  });
  try {
    await host.quietPage();
    const url = `https://127.0.0.1:${port}/package`;

    served.manifest = { version: '0.7.0', url, signature: Buffer.from(sign(pkg, 'stranger')).toString('base64') };
    assert.deepEqual(await host.invoke('updater:check'), { ok: true, value: { version: '0.7.0' } });
    const refused = await host.invoke('updater:download_and_install');
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^update signature rejected: the package was signed with another key/);
    assert.ok(readFileSync(binary).equals(original), 'the program is unchanged');

    served.manifest = { version: '0.7.0', url, signature: Buffer.from(sign(pkg, 'trusted')).toString('base64') };
    served.package = Buffer.concat([readFileSync(pkg), Buffer.from('tampered')]);
    assert.equal((await host.invoke('updater:check')).ok, true);
    const tampered = await host.invoke('updater:download_and_install');
    assert.match(tampered.error, /^update signature rejected: the signature does not match the package/);
    assert.ok(readFileSync(binary).equals(original));

    served.package = readFileSync(pkg);
    assert.equal((await host.invoke('updater:check')).ok, true);
    assert.deepEqual(await host.invoke('updater:download_and_install'), { ok: true, value: null });
    assert.ok(readFileSync(binary).equals(served.package), 'the signed package is installed');

    await host.eval('window.__e2e_before_restart = true');
    await host.eval('window.__QUENVALE_SHELL__.invoke("process:restart"), true').catch(() => true);
    // The same process runs the new program: its page starts afresh.
    await waitFor('the restarted page', async () => {
      try {
        return (await host.eval('document.readyState === "complete" && window.__e2e_before_restart === undefined')) === true;
      } catch {
        return false;
      }
    }, { timeout: 20000 });
    assert.equal(readlinkSync(`/proc/${host.proc.pid}/exe`), binary);
    assert.equal(host.proc.exitCode, null);
  } finally {
    await host.stop();
  }
});
