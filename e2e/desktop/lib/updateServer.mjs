// A local update server on loopback for the desktop suite: TLS with a fresh self-signed
// certificate (the host trusts it with --trust-loopback-cert), minisign keys to sign packages,
// and the answers a test sets in `served`.
import { createServer } from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Writes `chunk`-sized blocks to `res` (one every `every` ms, or as fast as the client takes
// them) until the client goes or `upTo` bytes went, then drops the connection. `open()` tells whether
// the answer is still being written; `sent()` how much went.
export function pour(res, { chunk = 64 * 1024, every = 0, upTo = 256 * 1024 * 1024 } = {}) {
  const block = Buffer.alloc(chunk, 0x41);
  let sent = 0;
  let closed = false;
  res.on('close', () => { closed = true; });
  const more = () => {
    while (!closed) {
      if (sent >= upTo) {
        res.socket?.destroy();
        return;
      }
      sent += block.length;
      const flowing = res.write(block);
      if (every > 0) {
        setTimeout(more, every);
        return;
      }
      if (!flowing) {
        res.once('drain', more);
        return;
      }
    }
  };
  more();
  return { open: () => !closed, sent: () => sent };
}

export class UpdateServer {
  // `served.manifest` answers the updater's endpoint of `target` (null: 204, no update),
  // `served.package` the package download (with `served.cutAfter` a number of bytes: the answer
  // announces the whole package, and the connection ends after that many) and
  // `served.versionDocument` /version/latest. A handler (req, res) in `served.routes` under a
  // path answers that path instead.
  static async start({ target = 'linux' } = {}) {
    const server = new UpdateServer();
    server.target = target;
    server.work = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
    server.served = { manifest: null, package: null, cutAfter: null, versionDocument: null, routes: {} };
    server.requests = [];
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-keyout', join(server.work, 'tls.key'), '-out', join(server.work, 'tls.crt')], { stdio: 'ignore' });
    server.certificate = join(server.work, 'tls.crt');
    const handler = (req, res) => server.answer(req, res);
    const tls = { key: readFileSync(join(server.work, 'tls.key')), cert: readFileSync(server.certificate) };
    server.server = createServer(tls, handler);
    await new Promise((resolve) => server.server.listen(0, '127.0.0.1', resolve));
    server.port = server.server.address().port;
    server.origin = `https://127.0.0.1:${server.port}`;
    // "localhost" may resolve to the IPv6 loopback: answer there too, so that a refusal under
    // that name is the certificate's.
    server.server6 = createServer(tls, handler);
    await new Promise((resolve) => {
      server.server6.once('error', () => { server.server6 = null; resolve(); });
      server.server6.listen(server.port, '::1', resolve);
    });
    return server;
  }

  answer(req, res) {
    this.requests.push({ method: req.method, url: req.url, cache: req.headers['cache-control'] ?? null });
    const { manifest, versionDocument, routes } = this.served;
    if (Object.hasOwn(routes, req.url)) {
      routes[req.url](req, res);
    } else if (req.url === this.endpointPath) {
      if (manifest === null) {
        res.writeHead(204);
        res.end();
      } else {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(manifest));
      }
    } else if (req.url === '/package') {
      const { package: bytes, cutAfter } = this.served;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      if (cutAfter === null) {
        res.end(bytes);
      } else {
        res.write(bytes.subarray(0, cutAfter), () => res.socket.destroy());
      }
    } else if (req.url === '/version/latest' && versionDocument !== null) {
      // The page's origin is the host's own scheme: the document is read across origins.
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify(versionDocument));
    } else {
      res.writeHead(404);
      res.end();
    }
  }

  // The path of the updater's endpoint for the running version 0.6.0.
  get endpointPath() {
    return `/updates/${this.target}/x86_64/0.6.0`;
  }

  // The host's endpoint template and the given key, as the hooks build reads them.
  hostEnv(publicKey) {
    return {
      QV_E2E_UPDATE_ENDPOINT: `${this.origin}/updates/{{target}}/{{arch}}/{{current_version}}`,
      QV_E2E_UPDATE_PUBLIC_KEY: Buffer.from(publicKey).toString('base64'),
    };
  }

  // Makes a minisign key pair under this name; gives the public key's text.
  key(name) {
    execFileSync('minisign', ['-G', '-W', '-p', join(this.work, `${name}.pub`), '-s', join(this.work, `${name}.key`)], { stdio: 'ignore' });
    return readFileSync(join(this.work, `${name}.pub`), 'utf8');
  }

  // The minisign signature of a file with the named key, base64 as the manifest carries it.
  sign(file, key) {
    execFileSync('minisign', ['-S', '-s', join(this.work, `${key}.key`), '-m', file, '-x', `${file}.${key}.minisig`, '-t', 'e2e'], { stdio: 'ignore' });
    return Buffer.from(readFileSync(`${file}.${key}.minisig`, 'utf8')).toString('base64');
  }

  close() {
    this.server?.close();
    this.server6?.close();
  }
}
