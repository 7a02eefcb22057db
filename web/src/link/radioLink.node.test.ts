// @vitest-environment node
// The link over real loopback sockets with Node's `ws` package as the socket factory, the
// way the dispatch server's conformance tests drive it.
import { createServer, type Socket } from "node:net";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket, WebSocketServer, type RawData } from "ws";
import { RadioLink } from "./radioLink";
import { recordEvents } from "./testing/fakeSocket";

const servers: WebSocketServer[] = [];
afterEach(async () => {
  await Promise.all(servers.splice(0).map((s) => new Promise((done) => s.close(done))));
});

async function listen(): Promise<{ server: WebSocketServer; url: string }> {
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  servers.push(server);
  await new Promise<void>((done) => server.once("listening", () => done()));
  const { port } = server.address() as { port: number };
  return { server, url: `ws://127.0.0.1:${port}/radio/ws?token=abc` };
}

function until(check: () => boolean, ms = 3000): Promise<void> {
  const started = Date.now();
  return new Promise((done, fail) => {
    const poll = () => {
      if (check()) done();
      else if (Date.now() - started > ms) fail(new Error("timed out"));
      else setTimeout(poll, 5);
    };
    poll();
  });
}

const factory = (url: string) => new WebSocket(url);

describe("RadioLink over ws", () => {
  it("speaks text and audio frames both ways and reads the server's close code", async () => {
    const { server, url } = await listen();
    const received: (string | number[])[] = [];
    let path = "";
    server.on("connection", (socket, request) => {
      path = request.url ?? "";
      socket.on("message", (data: RawData, isBinary: boolean) => {
        received.push(isBinary ? Array.from(data as Buffer) : data.toString());
        if (!isBinary && JSON.parse(data.toString()).type === "tune") {
          socket.send(
            JSON.stringify({
              type: "tuned",
              data: { freq: "106900", freq_khz: 106900, label: "LEO", secure: false, authorized: true },
            }),
          );
          socket.send(Buffer.from([1, 0, 0, 0, 3, 0xaa]));
        }
        if (isBinary) socket.close(4401, "token revoked");
      });
    });
    const rec = recordEvents();
    const link = new RadioLink(url, rec.events, { socketFactory: factory, backoffMs: [60_000] });
    link.tune("106900");
    link.connect();
    await until(() => rec.calls("onAudio").length === 1);
    expect(path).toBe("/radio/ws?token=abc");
    expect(rec.calls("onTuned")[0]![0]).toMatchObject({ freq: "106900" });
    const [seq, opus] = rec.calls("onAudio")[0]!;
    expect(seq).toBe(3);
    expect(Array.from(opus as Uint8Array)).toEqual([0xaa]);
    expect(link.sendAudio(1, Uint8Array.from([7, 8]))).toBe(true);
    await until(() => rec.calls("onAuthSuspect").length === 1);
    expect(received).toEqual(['{"type":"tune","data":{"freq":"106900"}}', [1, 0, 0, 0, 1, 7, 8]]);
    expect(link.connectionState).toBe("closed");
    link.close();
  });

  it("closes a socket that is still connecting without an unhandled error", async () => {
    const { url } = await listen();
    const rec = recordEvents();
    const link = new RadioLink(url, rec.events, { socketFactory: factory });
    link.connect();
    link.close();
    await new Promise((done) => setTimeout(done, 100));
    expect(link.connectionState).toBe("closed");
  });

  it("reconnects after a refused connection", async () => {
    const { server, url } = await listen();
    const port = (server.address() as { port: number }).port;
    await new Promise((done) => server.close(done));
    servers.splice(0);
    const rec = recordEvents();
    const link = new RadioLink(url, rec.events, { socketFactory: factory, backoffMs: [20] });
    link.connect();
    await until(() => rec.calls("onConnectionChange").filter((c) => c[0] === "connecting").length >= 2);
    const again = new WebSocketServer({ host: "127.0.0.1", port });
    servers.push(again);
    await until(() => link.connectionState === "open");
    link.close();
  });

  it("gives up a handshake that is never answered and tries again", async () => {
    // A listener that takes the connection and never says a word, as a path that died
    // under the handshake does.
    const held: Socket[] = [];
    const ended: Socket[] = [];
    const silent = createServer((socket) => {
      held.push(socket);
      socket.on("close", () => ended.push(socket));
      socket.resume();
    });
    await new Promise<void>((done) => silent.listen(0, "127.0.0.1", done));
    const { port } = silent.address() as { port: number };
    const rec = recordEvents();
    const link = new RadioLink(`ws://127.0.0.1:${port}/radio/ws?token=abc`, rec.events, {
      socketFactory: factory,
      backoffMs: [20],
      handshakeTimeoutMs: 300,
    });
    link.connect();
    await until(() => held.length === 2);
    expect(rec.calls("onConnectionChange").map((c) => c[0])).toEqual(["connecting", "closed", "connecting"]);
    // The abandoned socket was closed, not left open behind the link.
    await until(() => ended.includes(held[0]!));
    link.close();
    for (const socket of held) socket.destroy();
    await new Promise((done) => silent.close(done));
  });
});
