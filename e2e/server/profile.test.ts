// The profile and the channel list against the real server, and what revoking a device and
// changing channels through the admin command does to a live radio.
import { afterEach, describe, expect, it } from "vitest";
import { fetchProfile, isAuthFailure } from "../../web/src/link/profile";
import { admin, approve, cleanUp, closeLinks, openLink, pair, seedCommunity, startServer, until } from "./harness";

afterEach(async () => {
  closeLinks();
  await cleanUp();
});

async function pairedServer() {
  const server = await startServer({ args: ["--approve-limit", "100"] });
  const { keys } = await seedCommunity(server.dataDir);
  const claim = await pair(server.origin, keys["1A-12"]!);
  return { server, keys, token: claim.token };
}

describe("profile", () => {
  it("gives the community, its channels with labels and access, the revision and the callsign", async () => {
    const { server, token } = await pairedServer();
    const result = await fetchProfile(token, { origin: server.origin });
    expect(result).toEqual({
      kind: "ok",
      profile: {
        community: { gid: "vsr", name: "Velmora State Roleplay", icon_url: "https://example.test/vsr.png" },
        channels: [
          { name: "LEO RTO", freq_khz: 106900, access: "open", bridged: false },
          { name: "FIRE DIS", freq_khz: 92600, access: "open", bridged: false },
          { name: "TAC ONE", freq_khz: 155000, access: ["LEO"], bridged: false },
        ],
        rev: 3,
        callsign: "1A-12",
      },
    });
  });

  it("answers 401 once the device is revoked, and closes its live socket with 4401", async () => {
    const { server, token } = await pairedServer();
    const h = openLink(server.origin, token);
    h.link.tune("106900");
    await until(() => h.calls("onTuned").length > 0);
    const devices = await admin(server.dataDir, "devices", "vsr");
    const id = /device (\d+) community vsr unit 1A-12/.exec(devices)![1]!;
    await admin(server.dataDir, "revoke", id);
    await until(() => h.calls("onAuthSuspect").length > 0, 5000, "4401 close");
    const result = await fetchProfile(token, { origin: server.origin });
    expect(isAuthFailure(result)).toBe(true);
    expect(await admin(server.dataDir, "devices")).toMatch(new RegExp(`device ${id} .* revoked \\d+`));
  });

  it("tells live radios of a changed channel list with the new revision", async () => {
    const { server, token } = await pairedServer();
    const h = openLink(server.origin, token);
    await until(() => h.link.connectionState === "open");
    await admin(server.dataDir, "channel-add", "vsr", "81000", "Tow", "--bridged");
    // The server may first notice the seeding itself (revision 3) if its watch had not seen
    // the community before the radio connected; that notice is redundant, never wrong.
    await until(() => h.calls("onChannels").some(([rev]) => rev === 4), 5000, "channels");
    expect(h.calls("onChannels").flat().filter((rev) => rev !== 3)).toEqual([4]);
    const result = await fetchProfile(token, { origin: server.origin });
    expect(result.kind === "ok" && result.profile.rev).toBe(4);
    expect(result.kind === "ok" && result.profile.channels.at(-1)).toEqual({
      name: "TOW",
      freq_khz: 81000,
      access: "open",
      bridged: true,
    });
  });

  it("refuses bad requests with an error body, and allows cross-origin reads", async () => {
    const { server } = await pairedServer();
    const post = (body: string) =>
      fetch(`${server.origin}/api/radio/profile`, { method: "POST", headers: { "Content-Type": "application/json" }, body });
    const bad = await post("{");
    expect(bad.status).toBe(400);
    expect(await bad.json()).toEqual({ error: "bad_request" });
    expect((await post(JSON.stringify({ token: 5 }))).status).toBe(400);
    expect((await post(JSON.stringify({ token: "unknown" }))).status).toBe(401);
    const preflight = await fetch(`${server.origin}/api/radio/profile`, {
      method: "OPTIONS",
      headers: { Origin: "http://tauri.localhost", "Access-Control-Request-Method": "POST" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe("*");
    expect(preflight.headers.get("access-control-allow-headers")).toContain("Content-Type");
    expect((await fetch(`${server.origin}/api/radio/profile`)).status).toBe(405);
  });

  it("never leaves a community that radios use without a channel", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    await admin(server.dataDir, "community-add", "solo", "Solo Patrol");
    const key = /key: (\S+)/.exec(await admin(server.dataDir, "unit-add", "solo", "S-1"))![1]!;
    // Without a channel the approval is refused, with the reason.
    const start = await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" });
    const { code } = (await start.json()) as { code: string };
    const refused = await approve(server.origin, code, key);
    expect(refused.status).toBe(409);
    expect(await refused.text()).toContain("no radio channels yet");
    await admin(server.dataDir, "channel-add", "solo", "101500", "Patrol");
    expect((await approve(server.origin, code, key)).status).toBe(200);
    const { token } = await pair(server.origin, key);
    // The last channel stays until another takes its place.
    await expect(admin(server.dataDir, "channel-remove", "solo", "101500")).rejects.toThrow(/last channel/);
    let result = await fetchProfile(token, { origin: server.origin });
    expect(result.kind === "ok" && result.profile.channels.map((c) => c.freq_khz)).toEqual([101500]);
    await admin(server.dataDir, "channel-add", "solo", "102500", "Patrol 2");
    await admin(server.dataDir, "channel-remove", "solo", "101500");
    result = await fetchProfile(token, { origin: server.origin });
    expect(result.kind === "ok" && result.profile.channels.map((c) => c.freq_khz)).toEqual([102500]);
  });
});
