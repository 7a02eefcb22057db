// A connection refused at the connection cap is answered, not reset: its request is read, the
// 503 says when to come back (Retry-After), and the connection closes cleanly, so that the
// radio's back-off reads a busy server, not a network fault.
import { connect, type Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { cleanUp, startServer, until } from "./harness";

const sockets: Socket[] = [];

afterEach(async () => {
  for (const socket of sockets.splice(0)) socket.destroy();
  await cleanUp();
});

/** Connects, waits `wait` ms, sends an upgrade and half-closes nothing; resolves to what came
 * back before the request was sent, what came back after, and whether the connection was
 * reset rather than closed. */
function upgrade(
  port: number,
  localAddress: string,
  wait = 100,
): Promise<{ early: string; answer: string; reset: boolean }> {
  return new Promise((done) => {
    let early = "";
    let answer = "";
    let sent = false;
    let reset = false;
    const socket = connect({ port, host: "127.0.0.1", localAddress, allowHalfOpen: true }, () =>
      setTimeout(() => {
        sent = true;
        if (socket.writable) socket.write(request);
        else reset = true;
      }, wait),
    );
    socket.on("data", (chunk) => (sent ? (answer += chunk.toString()) : (early += chunk.toString())));
    socket.on("end", () => setTimeout(() => socket.end(), 100));
    socket.on("error", (e: NodeJS.ErrnoException) => (reset ||= e.code === "ECONNRESET" || e.code === "EPIPE"));
    socket.on("close", () => done({ early, answer, reset }));
    setTimeout(() => socket.destroy(), 5000);
  });
}

const request =
  "GET /radio/ws?token=QVT-NOSUCH HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

describe("refusal", () => {
  it("answers a refused upgrade with 503 and Retry-After, and closes without a reset", async () => {
    const server = await startServer({ args: ["--max-per-address", "1"] });
    // The address's one place is taken.
    const holder = connect({ port: server.port, host: "127.0.0.1", localAddress: "127.0.8.1" });
    sockets.push(holder);
    holder.on("error", () => {});
    await new Promise((done) => holder.once("connect", done));
    await until(() => server.log() !== "", 1000);
    // The answer waits for the request (a radio's comes a round trip after the connection),
    // and the connection then ends with a FIN, never a reset.
    for (let round = 0; round < 3; round++) {
      const answers = await Promise.all(Array.from({ length: 10 }, () => upgrade(server.port, "127.0.8.1")));
      for (const { early, answer, reset } of answers) {
        expect(early).toBe("");
        expect(reset).toBe(false);
        expect(answer).toMatch(/^HTTP\/1\.1 503 /);
        expect(answer).toMatch(/\r\nRetry-After: 10\r\n/i);
      }
    }
    // Another address is served as before.
    const { answer } = await upgrade(server.port, "127.0.8.2");
    expect(answer).toMatch(/^HTTP\/1\.1 101 /);
  }, 30_000);
});
