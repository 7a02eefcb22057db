// @vitest-environment node
// The link over real loopback sockets with Node's `ws` package as the socket factory, the
// way the dispatch server's conformance tests drive it.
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
});
