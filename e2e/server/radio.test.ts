// The radio session against the real server with RadioLink over ws: tuning, the floor, audio
// relay, deafen, emergency, mute, whisper, liveness and close codes, and that what the radio
// shows stays true across dropped links and re-tunes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import {
  Dispatcher,
  cleanUp,
  closeLinks,
  dropLink,
  openLink,
  pair,
  radioView,
  seedCommunity,
  sleep,
  socketUrl,
  startServer,
  until,
  type LinkHandle,
  type Server,
} from "./harness";

let server: Server;
let keys: Record<string, string>;
const tokens: Record<string, string> = {};

beforeAll(async () => {
  server = await startServer({ args: ["--approve-limit", "100", "--sign-in-limit", "100", "--ping-interval", "500"] });
  ({ keys } = await seedCommunity(server.dataDir));
  for (const unit of ["1A-12", "1A-14", "1A-20", "E-7"]) tokens[unit] = (await pair(server.origin, keys[unit]!)).token;
});
afterAll(async () => {
  closeLinks();
  await cleanUp();
});

const last = (h: LinkHandle, name: string) => h.calls(name).at(-1);

async function tunedLink(unit: string, freq = "106900"): Promise<LinkHandle> {
  const h = openLink(server.origin, tokens[unit]!);
  h.link.tune(freq);
  await until(() => h.calls("onTuned").length + h.calls("onTuneRejected").length > 0, 5000, `${unit} tuned`);
  return h;
}

async function freeChannel(...handles: LinkHandle[]): Promise<void> {
  for (const h of handles) h.link.txStop();
  await sleep(100);
}

describe("radio session", () => {
  it("answers tune with tuned, with access from the unit's departments, or tune_rejected", async () => {
    const leo = await tunedLink("1A-12", "155000");
    expect(last(leo, "onTuned")).toEqual([
      { freq: "155.000", freq_khz: 155000, label: "Tac One", secure: true, authorized: true, callsign: "1A-12", floor: null },
    ]);
    const fire = await tunedLink("E-7", "155000");
    expect((last(fire, "onTuned")![0] as { authorized: boolean }).authorized).toBe(false);
    fire.link.txStart();
    await until(() => fire.calls("onTxDenied").length > 0);
    expect(last(fire, "onTxDenied")).toEqual(["no_access"]);
    fire.link.tune("123456");
    await until(() => fire.calls("onTuneRejected").length > 0);
    expect(last(fire, "onTuneRejected")).toEqual(["not_a_channel", "123456"]);
    // The server stays on the channel it had, and so does what a reconnect asks for (in the form
    // the server confirmed it).
    expect(fire.link.tunedTo).toBe("155.000");
    leo.link.close();
    fire.link.close();
  });

  it("grants one talker, denies the next as busy, relays audio to the others but not to a deafened one", async () => {
    const a = await tunedLink("1A-12");
    const b = await tunedLink("1A-14");
    const c = await tunedLink("1A-20");
    const d = await tunedLink("E-7");
    d.link.setDeafen(true);
    await until(() => d.calls("onDeafenAck").length > 0);
    expect(last(d, "onDeafenAck")).toEqual([true]);

    a.link.txStart();
    await until(() => a.calls("onTxGranted").length > 0);
    await until(() => b.calls("onTxBegin").length > 0);
    expect(last(b, "onTxBegin")).toEqual([{ callsign: "1A-12", callsigns: ["1A-12"], emergency: false, speaker_id: expect.any(String) }]);
    b.link.txStart();
    await until(() => b.calls("onTxDenied").length > 0);
    expect(last(b, "onTxDenied")).toEqual(["busy"]);

    for (let seq = 0; seq < 5; seq++) expect(a.link.sendAudio(seq, new Uint8Array([0xf8, seq, 0xff]))).toBe(true);
    await until(() => b.calls("onAudio").length === 5 && c.calls("onAudio").length === 5, 5000, "audio");
    expect(b.calls("onAudio").map(([seq, opus]) => [seq, Array.from(opus as Uint8Array)])).toEqual(
      [0, 1, 2, 3, 4].map((seq) => [seq, [0xf8, seq, 0xff]]),
    );
    a.link.txStop();
    await until(() => d.calls("onTxEnd").length > 0 && a.calls("onTxEnd").length > 0);
    expect(last(a, "onTxEnd")).toEqual(["stop", expect.any(String)]);
    expect(d.calls("onTxBegin")).toHaveLength(1);
    expect(d.calls("onAudio")).toHaveLength(0);
    expect(a.calls("onAudio")).toHaveLength(0);
    // Frames from someone who does not hold the floor go nowhere.
    b.link.sendAudio(9, new Uint8Array([1]));
    await sleep(200);
    expect(c.calls("onAudio")).toHaveLength(5);
    for (const h of [a, b, c, d]) h.link.close();
  });

  it("tells a radio that tunes in during a transmission, and ends a silent talker's turn", async () => {
    const a = await tunedLink("1A-12");
    a.link.txStart();
    await until(() => a.calls("onTxGranted").length > 0);
    a.link.sendAudio(0, new Uint8Array([1, 2]));
    const b = await tunedLink("1A-14");
    expect((last(b, "onTuned")![0] as { floor: unknown }).floor).toEqual({
      callsign: "1A-12",
      callsigns: ["1A-12"],
      emergency: false,
      speaker_id: expect.any(String),
    });
    // No frame for a second: the server takes the floor back.
    await until(() => b.calls("onTxEnd").length > 0 && a.calls("onTxEnd").length > 0, 3000, "silence");
    expect(last(b, "onTxEnd")![0]).toBe("silence");
    expect(last(a, "onTxEnd")![0]).toBe("silence");
    a.link.close();
    b.link.close();
  });

  it("acknowledges an emergency, with cad once a dispatcher is on duty, who can end it", async () => {
    const a = await tunedLink("1A-12");
    expect(a.link.setEmergency(true)).toBe(true);
    await until(() => a.calls("onEmergencyAck").length > 0);
    expect(last(a, "onEmergencyAck")).toEqual([false, "community", true]);
    a.link.setEmergency(false);
    await until(() => a.calls("onEmergencyEnd").length > 0);

    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    expect(dispatch.messages[0]).toEqual({ type: "auth_ok", data: { callsign: "DISPATCH", community: "vsr" } });
    await dispatch.request("duty", { on: true }, "duty");
    a.link.setEmergency(true);
    await until(() => a.calls("onEmergencyAck").length > 1);
    expect(last(a, "onEmergencyAck")![0]).toBe(true);
    await until(() => dispatch.messages.some((m) => m.type === "emergency" && m.data.active));
    await dispatch.request("emergency_end", { callsign: "1A-12" }, "ok");
    await until(() => a.calls("onEmergencyEnd").length > 1);
    dispatch.close();
    a.link.close();
  });

  it("mutes and unmutes a unit on a dispatcher's order", async () => {
    const a = await tunedLink("1A-12");
    await until(() => a.link.hubClockOffsetSec !== null);
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    await dispatch.request("mute", { callsign: "1A-12", seconds: 1 }, "ok");
    await until(() => a.calls("onMuted").length > 0);
    const until_ = last(a, "onMuted")![0] as number;
    const serverNow = Date.now() / 1000 + a.link.hubClockOffsetSec!;
    expect(until_ - serverNow).toBeGreaterThan(0.5);
    expect(until_ - serverNow).toBeLessThan(1.5);
    a.link.txStart();
    await until(() => a.calls("onTxDenied").length > 0);
    expect(last(a, "onTxDenied")).toEqual(["muted"]);
    await until(() => a.calls("onUnmuted").length > 0, 3000, "timed unmute");

    await dispatch.request("mute", { callsign: "1A-12" }, "ok");
    await until(() => a.calls("onMuted").length > 1);
    expect(last(a, "onMuted")).toEqual([null]);
    await dispatch.request("unmute", { callsign: "1A-12" }, "ok");
    await until(() => a.calls("onUnmuted").length > 1);
    // A mistyped callsign is no target, and a mute past a day is refused: neither is kept.
    expect((await dispatch.request("mute", { callsign: "1A-21" }, "ok")).data).toEqual({ code: "no_target" });
    for (const seconds of [1e308, 86_401])
      expect((await dispatch.request("mute", { callsign: "1A-12", seconds }, "ok")).data).toEqual({ code: "bad_request" });
    await sleep(300);
    expect(a.calls("onMuted")).toHaveLength(2);
    dispatch.close();
    a.link.close();
  });

  it("lets a dispatcher whisper to one radio, deafened or not, and talk over a transmission", async () => {
    const a = await tunedLink("1A-12");
    const b = await tunedLink("1A-14");
    a.link.setDeafen(true);
    await until(() => a.calls("onDeafenAck").length > 0);
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    const units = await dispatch.request("units", undefined, "units");
    const device = units.data.units.find((u: { callsign: string }) => u.callsign === "1A-12").device;
    await dispatch.request("whisper_begin", { device }, "ok");
    await until(() => a.calls("onWhisperBegin").length > 0);
    expect(last(a, "onWhisperBegin")).toEqual([expect.any(String), "DISPATCH"]);
    dispatch.socket.send(Buffer.from([1, 0, 0, 0, 3, 0x42]));
    await until(() => a.calls("onAudio").length > 0);
    expect(last(a, "onAudio")![0]).toBe(3);
    await dispatch.request("whisper_end", undefined, "ok");
    await until(() => a.calls("onWhisperEnd").length > 0);
    expect(last(a, "onWhisperEnd")).toEqual(["ended", last(a, "onWhisperBegin")![0]]);
    expect(b.calls("onWhisperBegin")).toHaveLength(0);
    expect(b.calls("onAudio")).toHaveLength(0);

    b.link.txStart();
    await until(() => b.calls("onTxGranted").length > 0);
    await dispatch.request("talk", { freq_khz: 106900, active: true }, "ok");
    await until(() => a.calls("onTxSpeakers").length > 0);
    expect(last(a, "onTxSpeakers")).toEqual([["1A-14", "DISPATCH"]]);
    await freeChannel(b);
    dispatch.close();
    a.link.close();
    b.link.close();
  });

  it("lets a deafened radio hear a dispatcher talking on its channel, and no other unit", async () => {
    const a = await tunedLink("1A-12");
    const b = await tunedLink("1A-14");
    const c = await tunedLink("1A-20");
    a.link.setDeafen(true);
    await until(() => a.calls("onDeafenAck").length > 0);
    expect(last(a, "onDeafenAck")).toEqual([true]);
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    await dispatch.request("talk", { freq_khz: 106900, active: true }, "ok");
    await until(() => a.calls("onTxBegin").length > 0);
    expect((last(a, "onTxBegin")![0] as { callsign: string }).callsign).toBe("DISPATCH");
    dispatch.socket.send(Buffer.from([1, 0, 0, 0, 9, 0x42]));
    await until(() => a.calls("onAudio").length > 0, 5000, "dispatch heard while deafened");
    expect(last(a, "onAudio")![0]).toBe(9);
    await dispatch.request("talk", { active: false }, "ok");
    await until(() => a.calls("onTxEnd").length > 0);
    // Another unit's transmission stays silent for the deafened radio.
    b.link.txStart();
    await until(() => b.calls("onTxGranted").length > 0);
    b.link.sendAudio(20, new Uint8Array([0x43]));
    await until(() => c.calls("onAudio").length > 0, 5000, "the unit heard by the others");
    await sleep(100);
    expect(a.calls("onAudio")).toHaveLength(1);
    await freeChannel(b);
    dispatch.close();
    for (const h of [a, b, c]) h.link.close();
  });

  it("keeps an emergency through a dropped link: the radio shows it again and dispatch never sees it end", async () => {
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    await dispatch.request("duty", { on: true }, "duty");
    const a = await tunedLink("1A-12");
    const b = await tunedLink("1A-14");
    a.link.setEmergency(true);
    await until(() => a.calls("onEmergencyAck").length > 0);
    dropLink(a);
    await until(() => a.calls("onTuned").length > 1, 5000, "re-tuned after the drop");
    a.link.txStart();
    await until(() => b.calls("onTxBegin").length > 0);
    expect((last(b, "onTxBegin")![0] as { emergency: boolean }).emergency).toBe(true);
    await freeChannel(a);
    const activity = () => dispatch.messages.filter((m) => m.type === "emergency").map((m) => m.data.active);
    expect(activity()).toEqual([true]);

    // A radio that starts afresh on the device (a reloaded page) is shown the emergency at once.
    a.link.close();
    const again = openLink(server.origin, tokens["1A-12"]!);
    await until(() => again.calls("onEmergencyAck").length > 0, 5000, "emergency shown again");
    expect(last(again, "onEmergencyAck")![0]).toBe(true);
    const units = await dispatch.request("units", undefined, "units");
    expect(units.data.units.find((u: { callsign: string }) => u.callsign === "1A-12").emergency).toBe(true);
    // Ended by the radio: both sides learn of it.
    again.link.setEmergency(false);
    await until(() => again.calls("onEmergencyEnd").length > 0 && activity().length === 2);
    expect(activity()).toEqual([true, false]);
    dispatch.close();
    again.link.close();
    b.link.close();
  });

  it("sends a radio one voice at a time, numbered on from the last frame, when dispatch talks over or whispers", async () => {
    const a = await tunedLink("1A-12");
    const b = await tunedLink("1A-14");
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    const units = await dispatch.request("units", undefined, "units");
    const device = units.data.units.find((u: { callsign: string }) => u.callsign === "1A-14").device;
    const fromRadio = (...seqs: number[]) => seqs.forEach((seq) => a.link.sendAudio(seq, new Uint8Array([0xa])));
    const fromDispatch = (...seqs: number[]) =>
      seqs.forEach((seq) => dispatch.socket.send(Buffer.from([1, 0, 0, seq >> 8, seq & 0xff, 0xd])));
    const heard = () => b.calls("onAudio").map(([seq, opus]) => [seq, (opus as Uint8Array)[0]]);
    const hears = (count: number) => until(() => b.calls("onAudio").length >= count, 5000, `${count} frames`);

    a.link.txStart();
    await until(() => a.calls("onTxGranted").length > 0);
    fromRadio(300, 301, 302);
    await hears(3);
    await dispatch.request("talk", { freq_khz: 106900, active: true }, "ok");
    fromRadio(303, 304);
    fromDispatch(0, 1);
    await hears(5);
    await sleep(100);
    await dispatch.request("talk", { freq_khz: 106900, active: false }, "ok");
    fromRadio(305, 306);
    await hears(7);
    await dispatch.request("whisper_begin", { device }, "ok");
    await until(() => b.calls("onWhisperBegin").length > 0);
    fromDispatch(40, 41);
    fromRadio(307);
    await hears(9);
    await sleep(100);
    await dispatch.request("whisper_end", undefined, "ok");
    await until(() => b.calls("onWhisperEnd").length > 0);
    fromRadio(308, 309);
    await hears(11);
    await sleep(100);
    expect(heard()).toEqual([
      [300, 0xa], [301, 0xa], [302, 0xa],
      [303, 0xd], [304, 0xd],
      [305, 0xa], [306, 0xa],
      [307, 0xd], [308, 0xd],
      [309, 0xa], [310, 0xa],
    ]);
    await freeChannel(a);
    dispatch.close();
    a.link.close();
    b.link.close();
  });

  it("keeps the mute notice and private audio on the radio across re-tunes, the mute across reconnects", async () => {
    const a = await tunedLink("1A-20");
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    const device = async () =>
      (await dispatch.request("units", undefined, "units")).data.units.find((u: { callsign: string }) => u.callsign === "1A-20")
        .device;
    await dispatch.request("mute", { callsign: "1A-20" }, "ok");
    await dispatch.request("whisper_begin", { device: await device() }, "ok");
    await until(() => radioView(a).mutedUntil === null && radioView(a).whispers.length === 1);
    // The same channel again, then another channel.
    for (const freq of ["106900", "92600"]) {
      const tunes = a.calls("onTuned").length;
      a.link.tune(freq);
      await until(() => a.calls("onTuned").length > tunes, 5000, `tuned ${freq}`);
      await until(() => radioView(a).mutedUntil === null && radioView(a).whispers.length === 1, 2000, `view on ${freq}`);
    }
    const frames = a.calls("onAudio").length;
    dispatch.socket.send(Buffer.from([1, 0, 0, 0, 9, 0x42]));
    await until(() => a.calls("onAudio").length > frames);
    const speaker = radioView(a).whispers[0];
    await dispatch.request("whisper_end", undefined, "ok");
    await until(() => a.calls("onWhisperEnd").length > 0);
    expect(last(a, "onWhisperEnd")).toEqual(["ended", speaker]);
    expect(radioView(a).whispers).toEqual([]);

    // A link that drops ends the whisper, which dispatch is told; the mute stays.
    await dispatch.request("whisper_begin", { device: await device() }, "ok");
    await until(() => radioView(a).whispers.length === 1);
    const tunes = a.calls("onTuned").length;
    dropLink(a);
    await until(() => a.calls("onTuned").length > tunes, 5000, "tuned after the drop");
    await until(() => dispatch.messages.some((m) => m.type === "whisper_end" && m.data.reason === "disconnect"));
    await sleep(100);
    expect(radioView(a)).toEqual({ mutedUntil: null, whispers: [] });
    a.link.txStart();
    await until(() => a.calls("onTxDenied").length > 0);
    expect(last(a, "onTxDenied")).toEqual(["muted"]);
    await dispatch.request("unmute", { callsign: "1A-20" }, "ok");
    await until(() => radioView(a).mutedUntil === undefined);
    dispatch.close();
    a.link.close();
  });

  it("pings with the server's time often enough for the link's liveness watch", async () => {
    const a = openLink(server.origin, tokens["1A-12"]!, {}, { livenessMs: 1500 });
    await until(() => a.link.hubClockOffsetSec !== null);
    expect(Math.abs(a.link.hubClockOffsetSec!)).toBeLessThan(1);
    const raw = new WebSocket(socketUrl(server.origin, tokens["1A-14"]!));
    const pings: number[] = [];
    raw.on("message", (data: Buffer, binary: boolean) => {
      const m = binary ? null : JSON.parse(data.toString());
      if (m?.type === "ping") pings.push(m.data.t);
    });
    await sleep(3200);
    raw.close();
    // The ping interval is 500 ms here: about seven pings, each with a later time.
    expect(pings.length).toBeGreaterThanOrEqual(5);
    expect([...pings].sort()).toEqual(pings);
    // Silent as the channel was, the watch never found 1500 ms without a message.
    expect(a.calls("onConnectionChange").filter(([s]) => s === "open")).toHaveLength(1);
    a.link.close();
  });

  it("closes an unknown or missing token with 4401, which the link reads as a token problem", async () => {
    const stranger = openLink(server.origin, "no-such-token");
    await until(() => stranger.calls("onAuthSuspect").length > 0);
    stranger.link.close();
    const raw = new WebSocket(socketUrl(server.origin, "no-such-token"));
    const code = await new Promise((done) => raw.on("close", (c) => done(c)));
    expect(code).toBe(4401);
    const none = new WebSocket(socketUrl(server.origin, null));
    expect(await new Promise((done) => none.on("close", (c) => done(c)))).toBe(4401);
  });

  it("answers malformed messages with error and stays connected", async () => {
    const errors: unknown[] = [];
    const a = openLink(server.origin, tokens["1A-12"]!, { onError: (code) => errors.push(code) });
    await until(() => a.link.connectionState === "open");
    const socket = (a.link as unknown as { socket: WebSocket }).socket;
    socket.send("not json");
    socket.send(JSON.stringify({ type: "fly" }));
    socket.send(JSON.stringify({ type: "tune", data: { freq: "1".repeat(2000) } }));
    socket.send(Buffer.from([7, 7, 7]));
    await until(() => errors.length === 3);
    expect(errors).toEqual(["bad_json", "unknown_type", "too_large"]);
    a.link.tune("106900");
    await until(() => a.calls("onTuned").length > 0);
    // A message above the socket's size limit ends the connection; the link comes back.
    socket.send("x".repeat(10_000));
    await until(() => a.calls("onConnectionChange").filter(([s]) => s === "open").length === 2, 5000, "reconnect");
    await until(() => a.calls("onTuned").length > 1, 5000, "tuned again after reconnect");
    a.link.close();
  });
});
