// Connections that have not signed in yet, against the real server on loopback: while one
// address range churns trickling sockets through a full server, radios from other ranges that
// take a long time from accept to sign-in still get in, and the evictions are logged sparingly.
import { randomBytes } from "node:crypto";
import { connect, type Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { cleanUp, pair, seedCommunity, sleep, startServer } from "./harness";

afterEach(async () => {
  stopped = true;
  for (const socket of sockets.splice(0)) socket.destroy();
  await cleanUp();
});

const sockets: Socket[] = [];
let stopped = false;
// The flood opens at most one socket every 2 ms, all addresses together: enough to keep the
// server evicting, without starving the other test files running beside this one.
let nextOpen = 0;
function paced(open: () => void): void {
  const now = Date.now();
  nextOpen = Math.max(now, nextOpen) + 2;
  setTimeout(open, nextOpen - 2 - now);
}

/** Keeps `count` sockets from `localAddress` sending part of a request, opening a new one as
 * soon as the server closes one, for `ms`. Pushes the time of each opening to `opened`. */
function churn(port: number, localAddress: string, count: number, ms: number, opened: number[]): Promise<void> {
  const until = Date.now() + ms;
  return new Promise((done) => {
    let live = 0;
    const open = () => {
      if (stopped || Date.now() > until) {
        if (live === 0) done();
        return;
      }
      opened.push(Date.now());
      live++;
      const socket = connect({ port, host: "127.0.0.1", localAddress }, () => socket.write("GET / HTTP/1.1\r\nX-Slow: "));
      sockets.push(socket);
      socket.on("error", () => {});
      socket.resume();
      socket.once("close", () => {
        live--;
        sockets.splice(sockets.indexOf(socket), 1);
        paced(open);
      });
      if (Date.now() > until) socket.destroy();
      else setTimeout(() => socket.destroy(), Math.max(0, until - Date.now()));
    };
    for (let i = 0; i < count; i++) open();
  });
}

/** A radio on a slow link: it connects, says nothing for `delayMs`, then asks for the
 * WebSocket upgrade. Resolves to the server's first answer line, or "" when it was closed. */
function slowRadio(port: number, localAddress: string, token: string, delayMs: number): Promise<string> {
  return new Promise((done) => {
    const socket = connect({ port, host: "127.0.0.1", localAddress });
    sockets.push(socket);
    let answer = "";
    socket.on("error", () => {});
    socket.on("data", (chunk) => {
      answer += chunk.toString("latin1");
      if (answer.includes("\r\n")) done(answer.slice(0, answer.indexOf("\r\n")));
    });
    socket.on("close", () => done(answer));
    setTimeout(() => {
      if (socket.destroyed) return;
      socket.write(
        `GET /radio/ws?token=${encodeURIComponent(token)} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
    }, delayMs);
  });
}

describe("connections not signed in", () => {
  it("evicts from the range holding the most of them, so slow radios elsewhere get in", async () => {
    const server = await startServer({ args: ["--approve-limit", "100", "--max-connections", "200"] });
    const { keys } = await seedCommunity(server.dataDir);
    const tokens: string[] = [];
    for (const unit of ["1A-12", "1A-14", "1A-20", "E-7", "1A-12", "1A-14"]) tokens.push((await pair(server.origin, keys[unit]!)).token);
    // 40 addresses of one /24 keep their 16 unproven sockets each: far more than the 100 the
    // server lets wait, so every newcomer makes one of them give way.
    const opened: number[] = [];
    const flood = Array.from({ length: 40 }, (_, a) => churn(server.port, `127.1.0.${a + 1}`, 16, 4000, opened));
    await sleep(500);
    const slowFrom = Date.now();
    const answers = await Promise.all(tokens.map((token, i) => slowRadio(server.port, `127.2.${i}.1`, token, 1500)));
    await Promise.all(flood);
    // While the slow radios waited, the flood turned the unsigned connections over at least
    // twice: before, each would have been the oldest at some point.
    expect(opened.filter((t) => t >= slowFrom && t <= slowFrom + 1500).length).toBeGreaterThan(200);
    expect(answers).toEqual(tokens.map(() => "HTTP/1.1 101 Switching Protocols"));
    const lines = server.log().split("\n").filter((l) => l.includes("not signed in to make room"));
    expect(lines[0]).toMatch(/^\[dispatch\] evicted 1 connection not signed in to make room, 1 from 127\.1\.0\.0\/24$/);
    expect(lines.length).toBeLessThanOrEqual(1);
  }, 20_000);
});
