// Pairing against the real server: code, approval page, claim, expiry and renewal, refusals.
import { createHash } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { PairingClient, PairingExpiredError, pairingApprovalUrl, withPickParam } from "../../web/src/link/pairing";
import { approve, cleanUp, pair, seedCommunity, startServer } from "./harness";

afterEach(cleanUp);

async function demoServer(args: string[] = ["--approve-limit", "100"]) {
  const server = await startServer({ args });
  const { keys } = await seedCommunity(server.dataDir);
  return { server, keys };
}

describe("pairing", () => {
  it("hands out a claim with the community once the code is approved, and only once", async () => {
    const { server, keys } = await demoServer();
    const codes: string[] = [];
    const urls: string[] = [];
    let approval: Promise<Response> | null = null;
    const client = new PairingClient({
      origin: server.origin,
      storage: null,
      pollIntervalMs: 50,
      onCode: (code, url) => {
        codes.push(code);
        urls.push(url);
        // Typed by hand: lower case with a dash in the middle still matches.
        approval ??= approve(server.origin, `${code.slice(0, 4).toLowerCase()}-${code.slice(4)}`, keys["1A-12"]!);
      },
    });
    const claim = await client.startClaim();
    expect(codes).toHaveLength(1);
    expect(codes[0]).toMatch(/^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{8}$/);
    expect(urls[0]).toBe(pairingApprovalUrl(server.origin, codes[0]!));
    expect((await approval!).status).toBe(200);
    expect(claim).toEqual({
      token: expect.stringMatching(/^[A-Za-z0-9_-]{43}$/),
      community: "vsr",
      communityName: "Velmora State Roleplay",
      communityIconUrl: "https://example.test/vsr.png",
    });
    const again = await fetch(`${server.origin}/api/radio/pair/poll?code=${codes[0]}`);
    expect(again.status).toBe(404);
    expect(server.log()).not.toContain(claim.token);
  });

  it("serves the approval page, also for adding a community", async () => {
    const { server } = await demoServer();
    const plain = await fetch(pairingApprovalUrl(server.origin, "AB<12"));
    expect(plain.status).toBe(200);
    expect(plain.headers.get("content-security-policy")).toContain("frame-ancestors 'none'");
    const html = await plain.text();
    expect(html).toContain('value="AB&lt;12"');
    expect(html).not.toContain("further community");
    const adding = await (await fetch(withPickParam(pairingApprovalUrl(server.origin, "AB12"), true))).text();
    expect(adding).toContain("further community");
    expect(adding).toContain('name="pick" value="1"');
  });

  it("tells how long the code has left, and that a code has run out, with the script the policy allows", async () => {
    const { server } = await demoServer();
    const { code } = (await (await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" })).json()) as { code: string };
    const page = await fetch(pairingApprovalUrl(server.origin, code.toLowerCase()));
    const html = await page.text();
    expect(html).toMatch(/data-seconds="(300|299)">This code runs out in (5:00|4:59)\. The radio then shows a new one\./);
    // The page's one inline script is the countdown, and the policy allows exactly it.
    const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!);
    expect(scripts).toHaveLength(1);
    const hash = createHash("sha256").update(scripts[0]!).digest("base64");
    expect(page.headers.get("content-security-policy")).toContain(`script-src 'sha256-${hash}';`);
    const gone = await (await fetch(pairingApprovalUrl(server.origin, "ZZZZZZZZ"))).text();
    expect(gone).toContain("This code is unknown or has run out. The radio shows a new code by now");
    expect(gone).not.toContain('data-seconds="');
  });

  it("answers a refusal with the form as it was sent, the field to change focused", async () => {
    const { server, keys } = await demoServer();
    const { code } = (await (await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" })).json()) as { code: string };
    const field = (html: string, id: string) => new RegExp(`<input id="${id}"[^>]*>`).exec(html)?.[0] ?? "";
    const cases: [string, string, boolean, number, string, RegExp, "code" | "key"][] = [
      ["a wrong key", code, false, 403, "QVK-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA", /unit key is not valid[\s\S]*This code runs out in [45]:\d\d/, "key"],
      ["an unknown code, adding", "ZZZZ<ZZZZ", true, 404, keys["1A-12"]!, /unknown or has run out/, "code"],
      ["no key", code, false, 400, "", /Enter both/, "key"],
    ];
    for (const [what, c, pick, status, k, text, focus] of cases) {
      const page = await approve(server.origin, c, k, pick);
      expect(page.status, what).toBe(status);
      const html = await page.text();
      expect(html, what).toMatch(text);
      expect(field(html, "code"), what).toContain(`value="${c.replace("<", "&lt;")}"`);
      expect(field(html, "key"), what).toContain(`value="${k}"`);
      expect(field(html, focus), what).toContain("autofocus");
      expect(html.includes('name="pick" value="1"'), what).toBe(pick);
    }
    // The form that came back approves as it stands.
    expect((await approve(server.origin, code, keys["1A-12"]!)).status).toBe(200);
  });

  it("refuses a wrong key, an unknown code and a second approval, and keeps the code pending", async () => {
    const { server, keys } = await demoServer();
    const start = await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" });
    const { code, expires_in } = (await start.json()) as { code: string; expires_in: number };
    expect(expires_in).toBe(300);
    const cases: [string, string, number, string][] = [
      [code, "QVK-AAAAA-AAAAA-AAAAA-AAAAA-AAAAA", 403, "not valid"],
      ["ZZZZZZZZ", keys["1A-12"]!, 404, "unknown or has run out"],
      [code, "", 400, "Enter both"],
    ];
    for (const [c, k, status, text] of cases) {
      const page = await approve(server.origin, c, k);
      expect(page.status, `${c} ${k}`).toBe(status);
      expect(await page.text()).toContain(text);
    }
    const poll = await fetch(`${server.origin}/api/radio/pair/poll?code=${code}`);
    expect(await poll.json()).toEqual({ status: "pending" });
    expect((await approve(server.origin, code, keys["1A-12"]!)).status).toBe(200);
    expect((await approve(server.origin, code, keys["1A-14"]!)).status).toBe(409);
  });

  it("lets a code expire: a new code follows, or the client fails without renewal", async () => {
    const { server, keys } = await demoServer(["--code-lifetime", "1", "--approve-limit", "100"]);
    const start = await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" });
    expect(((await start.json()) as { expires_in: number }).expires_in).toBe(1);

    const once = new PairingClient({ origin: server.origin, storage: null, pollIntervalMs: 200, renewOnExpiry: false });
    await expect(once.startClaim()).rejects.toBeInstanceOf(PairingExpiredError);
    expect(once.code).toBeNull();

    const codes: string[] = [];
    const renewing = new PairingClient({
      origin: server.origin,
      storage: null,
      pollIntervalMs: 200,
      onCode: (code) => {
        codes.push(code);
        // Only the second code gets approved; the first runs out.
        if (codes.length === 2) void approve(server.origin, code, keys["E-7"]!);
      },
    });
    const claim = await renewing.startClaim();
    expect(codes).toHaveLength(2);
    expect(codes[0]).not.toBe(codes[1]);
    expect(claim.community).toBe("vsr");
  });

  it("limits approval attempts per address", async () => {
    const { server } = await demoServer([]);
    const statuses: number[] = [];
    for (let i = 0; i < 7; i++) statuses.push((await approve(server.origin, "ABCDEFGH", "QVK-WRONG")).status);
    expect(statuses.slice(0, 5)).toEqual([403, 403, 403, 403, 403]);
    expect(statuses.slice(5)).toEqual([429, 429]);
  });

  it("pairs several devices of one unit, each with its own token", async () => {
    const { server, keys } = await demoServer();
    const a = await pair(server.origin, keys["1A-12"]!);
    const b = await pair(server.origin, keys["1A-12"]!);
    expect(a.token).not.toBe(b.token);
  });
});
