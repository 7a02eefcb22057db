// Sessions per credential against the real server: a device token holds one radio session, in
// which a reconnecting radio takes over from its own stale one, and a dispatcher key holds a few.
// Neither can fill the server's connections.
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { cleanUp, closeLinks, Dispatcher, openLink, pair, seedCommunity, sleep, socketUrl, startServer, until } from "./harness";

afterEach(async () => {
  closeLinks();
  for (const socket of sockets.splice(0)) socket.terminate();
  await cleanUp();
});

const sockets: WebSocket[] = [];

interface Opened {
  socket: WebSocket;
  closed: Promise<number>;
  reason: Promise<string>;
}

/** Opens a raw radio socket with the token; resolves once it is open (or fails with the answer). */
function radioSocket(origin: string, token: string, localAddress = "127.0.0.1"): Promise<Opened> {
  const socket = new WebSocket(socketUrl(origin, token), { localAddress });
  sockets.push(socket);
  const closed = new Promise<number>((done) => socket.once("close", (code) => done(code)));
  const reason = new Promise<string>((done) => socket.once("close", (_, why) => done(why.toString())));
  return new Promise((done, fail) => {
    socket.once("open", () => done({ socket, closed, reason }));
    socket.once("error", fail);
  });
}

describe("sessions per credential", () => {
  it("lets a reconnecting radio replace its own stale session, which is closed with 1008", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const { token } = await pair(server.origin, keys["1A-12"]!);
    // The session a lost network left behind: the server still holds it.
    const stale = await radioSocket(server.origin, token);
    stale.socket.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
    await sleep(100);
    const radio = openLink(server.origin, token);
    radio.link.tune("106900");
    expect(await stale.closed).toBe(1008);
    // Said as a replacement, so that a page still holding that session stays off.
    expect(await stale.reason).toBe("replaced");
    await until(() => radio.calls("onTuned").length > 0, 5000, "the new session tuned");
    radio.link.txStart();
    await until(() => radio.calls("onTxGranted").length > 0, 5000, "the floor");
    radio.link.txStop();
    // The replaced session does not come back to push the radio out.
    await sleep(1500);
    expect(radio.calls("onConnectionChange").filter(([s]) => s === "open")).toHaveLength(1);
    expect(radio.link.connectionState).toBe("open");
  });

  it("keeps one signed-in session per token however many sockets the token opens", async () => {
    const server = await startServer({
      args: ["--approve-limit", "100", "--max-connections", "40", "--max-per-address", "1000", "--max-unauthenticated-per-address", "1000"],
    });
    const { keys } = await seedCommunity(server.dataDir);
    const flooder = (await pair(server.origin, keys["1A-14"]!)).token;
    const radio = (await pair(server.origin, keys["1A-12"]!)).token;
    // Each socket replaces the one before; those that stop reading never answer the close.
    const flood: Opened[] = [];
    for (let i = 0; i < 100; i++) {
      const opened = await radioSocket(server.origin, flooder, `127.0.5.${1 + (i % 50)}`);
      if (i % 2 === 0) opened.socket.pause();
      flood.push(opened);
    }
    const answered = await Promise.all(flood.slice(0, 99).filter((_, i) => i % 2 === 1).map((o) => o.closed));
    // Each replaced socket is told 1008. One whose answer to that close had not come back when the
    // server needed its room for a newer socket is cut off instead (1006), as the server cuts a
    // replaced socket that never answers: on a busy machine a reader can be that late.
    expect(answered.filter((code) => code === 1008).length).toBeGreaterThan(answered.length / 2);
    expect(answered.every((code) => code === 1008 || code === 1006)).toBe(true);
    // The server is not full: another device connects and is served.
    const other = openLink(server.origin, radio);
    other.link.tune("106900");
    await until(() => other.calls("onTuned").length > 0, 5000, "another device tuned");
    expect(flood.at(-1)!.socket.readyState).toBe(WebSocket.OPEN);
  });

  it("holds at most four sessions of one dispatcher key, closing the oldest", async () => {
    const server = await startServer({ args: ["--sign-in-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const desks: Dispatcher[] = [];
    for (let i = 0; i < 6; i++) desks.push(await Dispatcher.connect(server.origin, keys.DISPATCH!));
    await until(() => desks[0]!.closeCode !== null && desks[1]!.closeCode !== null, 5000, "the oldest closed");
    expect([desks[0]!.closeCode, desks[1]!.closeCode]).toEqual([1008, 1008]);
    const units = await desks[5]!.request("units", undefined, "units");
    expect(units.type).toBe("units");
    expect(desks.slice(2).map((d) => d.closeCode)).toEqual([null, null, null, null]);
    for (const d of desks) d.close();
  });
});
