// The front end's files: conditional requests as RFC 9110 has them (weak comparison, lists of
// tags, If-Modified-Since), and what downloads nobody reads may hold of the server.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { cleanUp, freshDataDir, sleep, startServer, until } from "./harness";

const sockets: Socket[] = [];

afterEach(async () => {
  for (const socket of sockets.splice(0)) socket.destroy();
  await cleanUp();
});

function webRoot(): string {
  const web = join(freshDataDir(), "web");
  mkdirSync(join(web, "assets"), { recursive: true });
  writeFileSync(join(web, "index.html"), '<!doctype html><div id="root"></div>');
  writeFileSync(join(web, "assets", "big-0f3a.bin"), Buffer.alloc(8 * 1024 * 1024, 0x61));
  return web;
}

/** Asks for the big file from `localAddress` and reads only the start of the answer. */
function stalledDownload(port: number, localAddress: string): Promise<{ socket: Socket; head: string }> {
  return new Promise((done) => {
    const socket = connect({ port, host: "127.0.0.1", localAddress }, () =>
      socket.write("GET /assets/big-0f3a.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
    );
    sockets.push(socket);
    socket.on("error", () => {});
    socket.once("data", (chunk: Buffer) => {
      socket.pause();
      done({ socket, head: chunk.subarray(0, 512).toString("latin1") });
    });
  });
}

/** The bytes the server's established sockets on `port` hold unsent, each (the tx_queue of
 * /proc/net/tcp, as ss shows it in Send-Q). */
function serverSendQueues(port: number): number[] {
  const local = `:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  return readFileSync("/proc/net/tcp", "utf8")
    .split("\n")
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 4 && f[1]!.endsWith(local) && f[3] === "01")
    .map((f) => parseInt(f[4]!.split(":")[0]!, 16));
}

describe("files", () => {
  it("answers 304 to weak tags, lists of tags and If-Modified-Since", async () => {
    const server = await startServer({ args: ["--web-root", webRoot()] });
    const url = `${server.origin}/index.html`;
    const first = await fetch(url);
    expect(first.status).toBe(200);
    const etag = first.headers.get("etag")!;
    const modified = first.headers.get("last-modified")!;
    expect(etag).toMatch(/^"[^"]+"$/);
    const status = async (headers: Record<string, string>) => (await fetch(url, { headers })).status;
    expect(await status({ "If-None-Match": etag })).toBe(304);
    expect(await status({ "If-None-Match": `W/${etag}` })).toBe(304);
    expect(await status({ "If-None-Match": `"other", W/${etag}` })).toBe(304);
    expect(await status({ "If-None-Match": `"other",${etag}` })).toBe(304);
    expect(await status({ "If-None-Match": '"other", W/"more"' })).toBe(200);
    expect(await status({ "If-None-Match": "*" })).toBe(304);
    expect(await status({ "If-Modified-Since": modified })).toBe(304);
    expect(await status({ "If-Modified-Since": new Date(Date.parse(modified) + 3600_000).toUTCString() })).toBe(304);
    expect(await status({ "If-Modified-Since": new Date(Date.parse(modified) - 3600_000).toUTCString() })).toBe(200);
    expect(await status({ "If-Modified-Since": "not a date" })).toBe(200);
    // If-None-Match decides when both are there.
    expect(await status({ "If-None-Match": '"other"', "If-Modified-Since": modified })).toBe(200);
    const notModified = await fetch(url, { headers: { "If-None-Match": `W/${etag}` } });
    expect(notModified.headers.get("etag")).toBe(etag);
    expect(await notModified.text()).toBe("");
  });

  it("bounds what unread downloads hold, per address and in all", async () => {
    const server = await startServer({
      args: ["--web-root", webRoot(), "--max-downloads-per-address", "4", "--max-downloads", "6"],
    });
    const one = await Promise.all(Array.from({ length: 6 }, () => stalledDownload(server.port, "127.0.7.1")));
    const status = (d: { head: string }) => /^HTTP\/1\.1 (\d+)/.exec(d.head)![1];
    expect(one.map(status).sort()).toEqual(["200", "200", "200", "200", "503", "503"]);
    for (const refused of one.filter((d) => status(d) === "503")) expect(refused.head).toMatch(/Retry-After: 5/i);
    const other = await Promise.all(Array.from({ length: 3 }, () => stalledDownload(server.port, "127.0.7.2")));
    expect(other.map(status).sort()).toEqual(["200", "200", "503"]);
    await sleep(500);
    // Each stalled download holds a bounded send buffer in the kernel, not the megabytes an
    // unbounded one grows to.
    const queues = serverSendQueues(server.port);
    expect(queues.length).toBeGreaterThanOrEqual(6);
    expect(Math.max(...queues)).toBeLessThan(1024 * 1024);
    // Once they are gone, downloads run again.
    for (const d of [...one, ...other]) d.socket.destroy();
    await until(() => serverSendQueues(server.port).length === 0, 5000, "the stalled downloads to end");
    const again = await fetch(`${server.origin}/assets/big-0f3a.bin`);
    expect(again.status).toBe(200);
    expect((await again.arrayBuffer()).byteLength).toBe(8 * 1024 * 1024);
  }, 30_000);
});
