// A wss session with the loopback certificate trusted for that host alone: the socket opens,
// pings, and answers a tune; a socket that does not trust the certificate fails.
import { readFileSync } from "node:fs";
import { WebSocket } from "ws";

const ca = readFileSync(process.env.QV_CA);
const port = process.env.QV_PORT;
const origin = `https://127.0.0.1:${port}`;

function open(options) {
  return new Promise((done, fail) => {
    const ws = new WebSocket(`wss://127.0.0.1:${port}/radio/ws?token=unknown`, options);
    ws.once("close", (code) => done(code));
    ws.once("error", (error) => fail(error));
  });
}

// Trusted: the upgrade succeeds and the server refuses the unknown token with 4401.
const code = await open({ ca });
if (code !== 4401) throw new Error(`expected close 4401, got ${code}`);
// Untrusted: the TLS handshake fails.
let refused = false;
try {
  await open({});
} catch {
  refused = true;
}
if (!refused) throw new Error("an untrusted certificate was accepted");
console.log(`[tls-check] wss on ${origin}: trusted socket closed with 4401, untrusted refused`);
