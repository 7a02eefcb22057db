// A restart after SIGKILL in the middle of traffic keeps every community, channel, unit and
// device, every mute and emergency, and the front end's link finds its way back on its own.
import { afterEach, describe, expect, it } from "vitest";
import { fetchProfile } from "../../web/src/link/profile";
import {
  Dispatcher,
  admin,
  cleanUp,
  closeLinks,
  openLink,
  pair,
  radioView,
  seedCommunity,
  sleep,
  startServer,
  until,
} from "./harness";

afterEach(async () => {
  closeLinks();
  await cleanUp();
});

describe("restart", () => {
  it("keeps everything stored across a SIGKILL during activity", async () => {
    const first = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(first.dataDir);
    const a = await pair(first.origin, keys["1A-12"]!);
    const b = await pair(first.origin, keys["1A-14"]!);
    const talker = openLink(first.origin, a.token);
    const listener = openLink(first.origin, b.token);
    talker.link.tune("106900");
    listener.link.tune("106900");
    await until(() => talker.calls("onTuned").length > 0 && listener.calls("onTuned").length > 0);
    talker.link.txStart();
    await until(() => talker.calls("onTxGranted").length > 0);
    let seq = 0;
    const streaming = setInterval(() => talker.link.sendAudio(seq++, new Uint8Array([0xf8, 1, 2])), 20);
    // The admin command writes while the server relays; then the server dies mid-stream.
    const adding = admin(first.dataDir, "channel-add", "vsr", "81000", "Tow");
    const pairing = pair(first.origin, keys["E-7"]!);
    await Promise.all([adding, pairing]);
    await until(() => listener.calls("onAudio").length > 5);
    await first.kill();
    clearInterval(streaming);

    const second = await startServer({ dataDir: first.dataDir, port: first.port, args: ["--approve-limit", "100"] });
    const listing = await admin(second.dataDir, "list", "vsr");
    for (const line of [
      'community vsr "Velmora State Roleplay" channels rev 4',
      "department FD",
      "department LEO",
      'channel 81000 "Tow" access open',
      'channel 155000 "Tac One" access LEO',
      "unit 1A-12 departments LEO",
      "unit DISPATCH departments  dispatcher",
    ])
      expect(listing).toContain(line);
    const devices = await admin(second.dataDir, "devices");
    expect(devices.trim().split("\n")).toHaveLength(3);
    for (const token of [a.token, b.token, (await pairing).token]) {
      const profile = await fetchProfile(token, { origin: second.origin });
      expect(profile.kind).toBe("ok");
    }
    // Both links reconnect by themselves, tune again and can talk.
    await until(() => listener.calls("onTuned").length > 1 && talker.calls("onTuned").length > 1, 15_000, "re-tune");
    await sleep(50);
    talker.link.txStart();
    await until(() => talker.calls("onTxGranted").length > 1, 5000, "grant after restart");
  }, 40_000);

  it("keeps mutes, open-ended and timed, and emergencies across a SIGKILL", async () => {
    const first = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(first.dataDir);
    const [silenced, timed, hurt] = await Promise.all(
      ["1A-12", "1A-14", "1A-20"].map(async (unit) => openLink(first.origin, (await pair(first.origin, keys[unit]!)).token)),
    );
    for (const h of [silenced!, timed!, hurt!]) h.link.tune("106900");
    await until(() => [silenced!, timed!, hurt!].every((h) => h.calls("onTuned").length > 0));
    const dispatch = await Dispatcher.connect(first.origin, keys.DISPATCH!);
    await dispatch.request("mute", { callsign: "1A-12" }, "ok");
    await dispatch.request("mute", { callsign: "1A-14", seconds: 600 }, "ok");
    hurt!.link.setEmergency(true);
    await until(() => hurt!.calls("onEmergencyAck").length > 0 && typeof radioView(timed!).mutedUntil === "number");
    const timedUntil = radioView(timed!).mutedUntil;
    dispatch.close();
    await first.kill();

    const second = await startServer({ dataDir: first.dataDir, port: first.port, args: ["--approve-limit", "100"] });
    await until(() => [silenced!, timed!, hurt!].every((h) => h.calls("onTuned").length > 1), 15_000, "re-tune");
    await until(() => hurt!.calls("onEmergencyAck").length > 1, 2000, "emergency shown again");
    await sleep(100);
    expect(radioView(silenced!).mutedUntil).toBe(null);
    expect(radioView(timed!).mutedUntil).toBe(timedUntil);
    for (const h of [silenced!, timed!]) {
      h.link.txStart();
      await until(() => h.calls("onTxDenied").length > 0);
      expect(h.calls("onTxDenied").at(-1)).toEqual(["muted"]);
    }
    const again = await Dispatcher.connect(second.origin, keys.DISPATCH!);
    const units = (await again.request("units", undefined, "units")).data.units;
    expect(units.find((u: { callsign: string }) => u.callsign === "1A-20").emergency).toBe(true);
    again.close();
  }, 40_000);
});
