// Limits of the real server: a listener that stops reading loses audio but holds up nobody,
// the front end's files are served without a way out of their folder, and garbage on the
// wire leaves the server answering.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import { fetchProfile } from "../../web/src/link/profile";
import { cleanUp, closeLinks, freshDataDir, openLink, pair, rawSend, seedCommunity, sleep, socketUrl, startServer, until } from "./harness";

afterEach(async () => {
  closeLinks();
  await cleanUp();
});

describe("limits", () => {
  it("drops audio for a listener that stops reading, while the talker and the others go on", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const [a, b, c] = [await pair(server.origin, keys["1A-12"]!), await pair(server.origin, keys["1A-14"]!), await pair(server.origin, keys["1A-20"]!)];
    const talker = openLink(server.origin, a.token);
    const fast = openLink(server.origin, b.token);
    talker.link.tune("106900");
    fast.link.tune("106900");
    // The slow one tunes, then stops reading its socket altogether.
    const slow = new WebSocket(socketUrl(server.origin, c.token));
    let slowFrames = 0;
    slow.on("message", (_data, binary) => binary && slowFrames++);
    await new Promise((done) => slow.once("open", done));
    slow.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
    await until(() => talker.calls("onTuned").length > 0 && fast.calls("onTuned").length > 0);
    await sleep(100);
    slow.pause();

    talker.link.txStart();
    await until(() => talker.calls("onTxGranted").length > 0);
    const frames = 12000;
    // About 15 MB in all: more than the kernel buffers of a loopback connection hold.
    const packet = new Uint8Array(1275).fill(0x55);
    for (let seq = 0; seq < frames; seq++) {
      talker.link.sendAudio(seq, packet);
      if (seq % 50 === 49) await sleep(5);
    }
    // The server still answers at once while the slow socket's data piles up.
    const started = Date.now();
    expect((await fetchProfile(b.token, { origin: server.origin })).kind).toBe("ok");
    expect(Date.now() - started).toBeLessThan(1000);
    // The end of the turn is a text message, never dropped, and comes after every frame that
    // was relayed. The bursts above run at many times the speech rate, and the fast listener
    // reads in the same process as the talker sends, so it may lose some too, the last among
    // them: it is counted once the turn has ended.
    talker.link.txStop();
    await until(() => fast.calls("onTxEnd").length > 0, 15_000, "the end of the turn");
    expect(fast.calls("onAudio").length).toBeGreaterThan(frames * 0.9);
    slow.resume();
    await sleep(500);
    expect(slowFrames).toBeLessThan(frames);
    slow.terminate();
  }, 40_000);

  it("serves the front end's files and nothing outside their folder", async () => {
    const base = freshDataDir();
    const web = join(base, "web");
    mkdirSync(join(web, "assets"), { recursive: true });
    writeFileSync(join(web, "index.html"), '<!doctype html><div id="root"></div>');
    writeFileSync(join(web, "assets", "app.js"), "export {};");
    writeFileSync(join(base, "secret.txt"), "not for the web");
    const server = await startServer({ args: ["--web-root", web] });
    const index = await fetch(`${server.origin}/`);
    expect(index.status).toBe(200);
    expect(index.headers.get("content-type")).toBe("text/html; charset=utf-8");
    expect(await index.text()).toContain('<div id="root">');
    const script = await fetch(`${server.origin}/assets/app.js?v=1`);
    expect(script.headers.get("content-type")).toBe("text/javascript; charset=utf-8");
    for (const path of ["/../secret.txt", "/assets/%2e%2e/%2e%2e/secret.txt", "/%2e%2e%2fsecret.txt", "/missing.js", "/a%00b"]) {
      const answer = await rawGet(server.port, path);
      expect(answer, path).toMatch(/^HTTP\/1\.1 404/);
      expect(answer).not.toContain("not for the web");
    }
  });

  it("closes connections that send garbage and keeps serving", async () => {
    const server = await startServer();
    for (const junk of ["\x16\x03\x01\x00\xa5garbage\r\n\r\n", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", "A".repeat(20_000)]) {
      const answer = await rawSend(server.port, junk);
      expect(answer.startsWith("HTTP/1.1 200")).toBe(false);
    }
    const start = await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" });
    expect(start.status).toBe(200);
    expect(server.process.exitCode).toBeNull();
  });
});

function rawGet(port: number, path: string): Promise<string> {
  return rawSend(port, `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
}
