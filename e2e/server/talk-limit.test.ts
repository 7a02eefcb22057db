// The server's own talk limit, as it runs without options: a transmission is cut where the
// radio's countdown ends, 45 s after the grant.
import { afterAll, describe, expect, it } from "vitest";
import { cleanUp, closeLinks, openLink, pair, seedCommunity, startServer, until } from "./harness";

afterAll(async () => {
  closeLinks();
  await cleanUp();
});

describe("talk limit", () => {
  it("ends a transmission with max_length 45 s after the grant", async () => {
    const server = await startServer();
    const { keys } = await seedCommunity(server.dataDir);
    const talker = openLink(server.origin, (await pair(server.origin, keys["1A-12"]!)).token);
    const listener = openLink(server.origin, (await pair(server.origin, keys["1A-14"]!)).token);
    talker.link.tune("106900");
    listener.link.tune("106900");
    await until(() => talker.calls("onTuned").length > 0 && listener.calls("onTuned").length > 0);
    talker.link.txStart();
    await until(() => talker.calls("onTxGranted").length > 0);
    const granted = Date.now();
    let seq = 0;
    const streaming = setInterval(() => talker.link.sendAudio(seq++, new Uint8Array([0xf8])), 20);
    try {
      await until(() => listener.calls("onTxEnd").length > 0, 50_000, "the cut");
    } finally {
      clearInterval(streaming);
    }
    const seconds = (Date.now() - granted) / 1000;
    expect(listener.calls("onTxEnd")[0]![0]).toBe("max_length");
    expect(seconds).toBeGreaterThan(44.5);
    expect(seconds).toBeLessThan(46.5);
  }, 60_000);
});
