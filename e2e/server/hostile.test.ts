// The server under hostile load, on loopback (127.0.0.0/8 gives many client addresses and
// ranges): floods of connections and pairing codes, a database held by another writer, and
// oversized or unread requests. What is already connected or asking fairly keeps working.
import { execFile, spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import {
  admin,
  approve,
  cleanUp,
  closeLinks,
  Dispatcher,
  freshDataDir,
  openLink,
  pair,
  rawSend,
  seedCommunity,
  serverBinary,
  sleep,
  startServer,
  until,
} from "./harness";

afterEach(async () => {
  closeLinks();
  for (const socket of sockets.splice(0)) socket.destroy();
  await cleanUp();
});

const sockets: Socket[] = [];

/** Opens `count` sockets from `localAddress` that send part of a request and then nothing. */
function trickle(port: number, localAddress: string, count: number): Socket[] {
  const opened: Socket[] = [];
  for (let i = 0; i < count; i++) {
    const socket = connect({ port, host: "127.0.0.1", localAddress }, () => socket.write("GET / HTTP/1.1\r\nX-Slow: "));
    socket.on("error", () => {});
    socket.resume(); // sees the server's answer and close
    opened.push(socket);
    sockets.push(socket);
  }
  return opened;
}

const open = (list: Socket[]) => list.filter((s) => !s.destroyed && s.readyState === "open").length;
const pairStart = "POST /api/radio/pair/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n";

describe("hostile load", () => {
  it("keeps descriptors, radios and fair clients safe from floods of idle connections", async () => {
    const server = await startServer({
      openFiles: 512,
      args: ["--approve-limit", "100", "--max-per-address", "24", "--max-unauthenticated-per-address", "8"],
    });
    // The soft limit (256) was raised to the hard one, and the cap stays below it, with room
    // for the store and for sockets still closing.
    expect(server.log()).toMatch(/connections: at most 416, 24 per address; 208 not signed in, 8 per address/);
    const { keys } = await seedCommunity(server.dataDir);
    const radio = openLink(server.origin, (await pair(server.origin, keys["1A-12"]!)).token);
    radio.link.tune("106900");
    await until(() => radio.calls("onTuned").length === 1);

    // One address gets its share of unproven connections; the rest are refused at once.
    const one = trickle(server.port, "127.0.1.1", 40);
    await until(() => open(one) <= 8 && one.every((s) => s.destroyed || s.readyState === "open"), 5000, "refusals");
    expect(open(one)).toBe(8);
    // Many addresses: more sockets than the server has descriptors for.
    const many: Socket[] = [];
    for (let a = 1; a <= 75; a++) many.push(...trickle(server.port, `127.0.2.${a}`, 8));
    const settled = () => many.every((s) => s.destroyed || s.readyState === "open");
    await until(() => settled() && open(many) <= 208, 10_000, "refusals under the flood");

    // A newcomer from elsewhere is answered at once, the connected radio goes on.
    const started = Date.now();
    const answer = await rawSend(server.port, `${pairStart}Connection: close\r\n\r\n`, "127.0.3.1");
    expect(answer).toMatch(/^HTTP\/1\.1 200/);
    expect(Date.now() - started).toBeLessThan(1000);
    radio.link.tune("92600");
    await until(() => radio.calls("onTuned").length === 2, 3000, "tuned under attack");
    expect(server.log()).not.toMatch(/accept: Too many open files/);
    expect(server.process.exitCode).toBeNull();
  });

  it("gives a radio a pairing code while many ranges flood the pool", async () => {
    const server = await startServer({ args: ["--approve-limit", "100", "--pairing-memory", "1", "--codes-per-range", "40"] });
    const { keys } = await seedCommunity(server.dataDir);
    // 120 ranges of 5 addresses, 10 codes each: more codes than the pool (4096) holds.
    const floods: Promise<string>[] = [];
    for (let range = 0; range < 120; range++) {
      for (let host = 1; host <= 5; host++) {
        const burst = `${pairStart}\r\n`.repeat(9) + `${pairStart}Connection: close\r\n\r\n`;
        floods.push(rawSend(server.port, burst, `127.1.${range}.${host}`, 10_000));
      }
    }
    const answers = await Promise.all(floods);
    const granted = answers.reduce((n, a) => n + (a.match(/HTTP\/1\.1 200/g)?.length ?? 0), 0);
    expect(granted).toBe(6000);
    // The radio's range holds no code yet, so one of the flood's gives way to it.
    const claim = await pair(server.origin, keys["1A-12"]!);
    expect(claim.token).toBeTruthy();
  }, 40_000);

  it("keeps audio flowing while another writer holds the database, and says storage_busy", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const talker = openLink(server.origin, (await pair(server.origin, keys["1A-12"]!)).token);
    // Each frame's time from the talker's send to the listener's receipt. Both ends run in this
    // process, so a stall of the test process itself delays the sending too and does not count.
    const sentAt = new Map<number, number>();
    const delays: number[] = [];
    const listener = openLink(server.origin, (await pair(server.origin, keys["1A-14"]!)).token, {
      onAudio: (seq) => delays.push(Date.now() - sentAt.get(seq)!),
    });
    talker.link.tune("106900");
    listener.link.tune("106900");
    await until(() => talker.calls("onTuned").length > 0 && listener.calls("onTuned").length > 0);
    const { code } = (await (await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" })).json()) as { code: string };

    // Another process takes the write lock and keeps it until the claim below has given up.
    const holder = spawn("sqlite3", [join(server.dataDir, "dispatch.db")], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    holder.stdout.on("data", (chunk: Buffer) => (out += chunk.toString()));
    holder.stdin.write("BEGIN IMMEDIATE;\n.print locked\n");
    await until(() => out.includes("locked"), 5000, "the lock");

    talker.link.txStart();
    await until(() => talker.calls("onTxGranted").length > 0);
    let streamingDone = false;
    const streaming = (async () => {
      const packet = new Uint8Array(60).fill(7);
      for (let seq = 0; seq < 350; seq++) {
        sentAt.set(seq, Date.now());
        talker.link.sendAudio(seq, packet);
        await sleep(20);
      }
      streamingDone = true;
    })();
    // The approval needs to write the new device: it waits for the store, which gives up after
    // 5 s, and the page says the server is busy rather than "approved".
    const approval = await approve(server.origin, code, keys["1A-20"]!);
    expect(approval.status).toBe(503);
    expect(approval.headers.get("retry-after")).toBe("5");
    expect(await approval.text()).toContain("The server is busy");
    expect(await (await fetch(`${server.origin}/api/radio/pair/poll?code=${code}`)).json()).toEqual({ status: "pending" });
    // Audio went on all the while the store waited for the lock.
    expect(streamingDone).toBe(false);
    holder.stdin.end("COMMIT;\n.quit\n");
    await streaming;
    await until(() => delays.length > 300, 5000, "the frames");
    // A relay held up by the store would hold frames for the store's 5 s; loopback takes
    // milliseconds, and a test process starved on a busy machine a few hundred.
    expect(Math.max(...delays)).toBeLessThan(1000);
    // Once the lock is gone the same code is approved and claimed.
    await until(() => holder.exitCode !== null, 5000, "the lock holder to end");
    expect((await approve(server.origin, code, keys["1A-20"]!)).status).toBe(200);
    const again = (await (await fetch(`${server.origin}/api/radio/pair/poll?code=${code}`)).json()) as { status: string };
    expect(again.status).toBe("claimed");
  }, 30_000);

  it("limits dispatcher sign-ins apart from approvals, and says when it is the rate", async () => {
    const server = await startServer();
    const { keys } = await seedCommunity(server.dataDir);
    for (let i = 0; i < 6; i++) await approve(server.origin, "NOSUCHCD", "wrong key");
    expect((await approve(server.origin, "NOSUCHCD", "wrong key")).status).toBe(429);
    // The approvals used up their own limit, not the dispatcher's.
    const dispatcher = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    expect(dispatcher.messages.some((m) => m.type === "auth_ok")).toBe(true);
    dispatcher.close();
    const refusals: [number, string][] = [];
    for (let i = 0; i < 5; i++) {
      const socket = new WebSocket(`${server.origin.replace("http", "ws")}/dispatch/ws`);
      await new Promise((done) => socket.once("open", done));
      socket.send(JSON.stringify({ type: "auth", data: { key: "QVK-WRONG" } }));
      refusals.push(await new Promise((done) => socket.once("close", (c, r) => done([c, r.toString()]))));
    }
    expect(refusals.slice(0, 4).map(([c]) => c)).toEqual([4401, 4401, 4401, 4401]);
    expect(refusals[4]).toEqual([4429, "rate_limited"]);
  });

  it("streams files from disk with caching headers, whoever does not read them", async () => {
    const base = freshDataDir();
    const web = join(base, "web");
    mkdirSync(join(web, "assets"), { recursive: true });
    writeFileSync(join(web, "index.html"), '<!doctype html><div id="root"></div>');
    writeFileSync(join(web, "assets", "big-0f3a.bin"), Buffer.alloc(8 * 1024 * 1024, 0x61));
    const server = await startServer({ args: ["--web-root", web] });
    const first = await fetch(`${server.origin}/assets/big-0f3a.bin`);
    expect(first.status).toBe(200);
    expect(first.headers.get("cache-control")).toBe("public, max-age=31536000, immutable");
    expect(first.headers.get("last-modified")).toMatch(/GMT$/);
    expect((await first.arrayBuffer()).byteLength).toBe(8 * 1024 * 1024);
    const etag = first.headers.get("etag")!;
    const again = await fetch(`${server.origin}/assets/big-0f3a.bin`, { headers: { "If-None-Match": etag } });
    expect(again.status).toBe(304);
    expect((await fetch(`${server.origin}/`)).headers.get("cache-control")).toBe("no-cache");

    // Clients that ask for the big file and never read it cost the server little memory.
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${server.process.pid}/status`, "utf8"))![1]) * 1024;
    const before = rss();
    for (let c = 0; c < 60; c++) {
      const socket = connect({ port: server.port, host: "127.0.0.1", localAddress: `127.0.4.${c + 1}` }, () =>
        socket.write("GET /assets/big-0f3a.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
      );
      socket.on("error", () => {});
      socket.pause();
      sockets.push(socket);
    }
    await sleep(1500);
    expect(rss() - before).toBeLessThan(64 * 1024 * 1024);
  });

  it("answers oversized headers with 431 and an oversized body with 413", async () => {
    const server = await startServer();
    const headers = await rawSend(server.port, `GET / HTTP/1.1\r\nHost: x\r\nX-Big: ${"a".repeat(9000)}\r\n\r\n`);
    expect(headers).toMatch(/^HTTP\/1\.1 431 /);
    const body = "x".repeat(20_000);
    const large = await rawSend(
      server.port,
      `POST /api/radio/profile HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
    );
    expect(large).toMatch(/^HTTP\/1\.1 413 /);
  });

  it("admin needs --create for a folder without a database; one server per data folder", async () => {
    const run = promisify(execFile);
    const missing = join(freshDataDir(), "typo");
    const refused = await run(serverBinary, ["admin", "--data", missing, "list"]).catch((e) => e);
    expect(refused.code).toBe(1);
    expect(refused.stderr).toContain(`there is no database in ${missing} (give --create`);
    expect(await admin(missing, "--create", "community-add", "x", "X")).toBe("community x added\n");
    expect(await admin(missing, "list")).toContain("community x");

    const first = await startServer({ dataDir: missing });
    const second = await run(serverBinary, ["serve", "--data", missing, "--port", "0"]).catch((e) => e);
    expect(second.code).toBe(1);
    expect(second.stderr).toContain(`another server is serving ${missing}`);
    expect(first.process.exitCode).toBeNull();
  });
});
