// @vitest-environment node
// The pairing and profile clients with Node's own fetch against a loopback HTTP server,
// the way the dispatch server's conformance tests drive them.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { afterEach, describe, expect, it } from "vitest";
import * as communities from "./communities";
import { PairingClient } from "./pairing";
import { fetchProfile } from "./profile";

let server: Server | null = null;
afterEach(async () => {
  server?.closeAllConnections();
  await new Promise((done) => (server ? server.close(done) : done(null)));
  server = null;
});

type Handler = (req: IncomingMessage, body: string, res: ServerResponse) => void;

async function serve(handler: Handler): Promise<string> {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", () => handler(req, body, res));
  });
  await new Promise<void>((done) => server!.listen(0, "127.0.0.1", done));
  const { port } = server.address() as { port: number };
  return `http://127.0.0.1:${port}`;
}

const json = (res: ServerResponse, status: number, value: unknown) => {
  res.writeHead(status, { "Content-Type": "application/json" });
  res.end(JSON.stringify(value));
};

describe("clients under Node", () => {
  it("fetchProfile reads a profile, a 401 and a timeout with the platform's fetch", async () => {
    const seen: { method?: string; type?: string; body: string; cookie?: string }[] = [];
    const origin = await serve((req, body, res) => {
      seen.push({ method: req.method, type: req.headers["content-type"], body, cookie: req.headers.cookie });
      const { token } = JSON.parse(body) as { token: string };
      if (token === "slow") return; // never answered
      if (token !== "good") return json(res, 401, { error: "unknown_token" });
      json(res, 200, {
        community: { gid: "g1", name: "Ridge" },
        channels: [{ name: "Main", freq_khz: 106900, access: "open", bridged: false }],
      });
    });
    const ok = await fetchProfile("good", { origin });
    expect(ok.kind).toBe("ok");
    expect(await fetchProfile("bad", { origin })).toEqual({ kind: "auth" });
    expect(await fetchProfile("slow", { origin, timeoutMs: 100 })).toEqual({
      kind: "unavailable",
      status: 0,
      error: "timeout",
    });
    expect(seen[0]).toEqual({ method: "POST", type: "application/json", body: '{"token":"good"}', cookie: undefined });
  });

  it("fetchProfile reports a refused connection as a network failure", async () => {
    const origin = await serve(() => {});
    await new Promise((done) => server!.close(done));
    server = null;
    expect(await fetchProfile("t", { origin })).toEqual({ kind: "unavailable", status: 0, error: "network" });
  });

  it("PairingClient pairs with the platform's fetch and no page storage", async () => {
    let polls = 0;
    const origin = await serve((req, _body, res) => {
      if (req.method === "POST" && req.url === "/api/radio/pair/start") return json(res, 200, { code: "QX7" });
      if (req.method === "GET" && req.url === "/api/radio/pair/poll?code=QX7") {
        polls += 1;
        return json(res, 200, polls < 2 ? { status: "pending" } : { status: "claimed", token: "tk", community: "g1" });
      }
      json(res, 404, {});
    });
    const codes: string[] = [];
    const client = new PairingClient({ origin, pollIntervalMs: 10, onCode: (code) => void codes.push(code) });
    await expect(client.startClaim()).resolves.toEqual({ token: "tk", community: "g1" });
    expect(codes).toEqual(["QX7"]);
    expect(communities.loadCommunities()).toBe(communities.EMPTY_COMMUNITY_FILE);
    expect(communities.saveCommunities(communities.EMPTY_COMMUNITY_FILE)).toBe(false);
  });
});
