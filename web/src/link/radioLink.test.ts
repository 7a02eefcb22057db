import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_BACKOFF_MS, RadioLink, backoffDelayMs, type RadioLinkOptions } from "./radioLink";
import { FakeSocket, recordEvents } from "./testing/fakeSocket";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

function setup(options: RadioLinkOptions = {}, r = 0.5) {
  const sockets: FakeSocket[] = [];
  const rec = recordEvents();
  const link = new RadioLink("wss://cad.example/radio/ws?token=t", rec.events, {
    socketFactory: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    random: () => r,
    ...options,
  });
  const last = () => sockets[sockets.length - 1]!;
  /** Connects and opens the first socket. */
  const open = () => {
    link.connect();
    last().serverOpen();
    return last();
  };
  /** Advances until the next socket is made and returns the wait in ms, or null within limit. */
  const nextSocketAfter = (limit = 60_000) => {
    const before = sockets.length;
    for (let ms = 1; ms <= limit; ms++) {
      vi.advanceTimersByTime(1);
      if (sockets.length > before) return ms;
    }
    return null;
  };
  return { link, sockets, last, open, nextSocketAfter, ...rec };
}

describe("backoffDelayMs", () => {
  it.each([
    [DEFAULT_BACKOFF_MS, 0, 0, 350],
    [DEFAULT_BACKOFF_MS, 0, 0.5, 500],
    [DEFAULT_BACKOFF_MS, 0, 0.9999999, 650],
    [DEFAULT_BACKOFF_MS, 3, 0, 3500],
    [DEFAULT_BACKOFF_MS, 3, 0.9999999, 6500],
    [DEFAULT_BACKOFF_MS, 4, 0, 10000],
    [DEFAULT_BACKOFF_MS, 9, 0.9999999, 13000],
    [[], 0, 0, 700],
    [[], 7, 0.9999999, 1300],
    [[800], 5, 0, 560],
    [[800], 5, 0.9999999, 1040],
    [[-100], 0, 0.5, 0],
    [[1001], 0, 0.5, 1001],
  ])("list %j attempt %d r %d waits %d", (list, attempt, r, ms) => {
    expect(backoffDelayMs(list, attempt, r)).toBe(ms);
  });
});

describe("RadioLink connection", () => {
  it("opens the given address with byte-buffer binary messages and makes no socket before connect", () => {
    const t = setup();
    expect(t.sockets).toHaveLength(0);
    t.link.connect();
    expect(t.last().url).toBe("wss://cad.example/radio/ws?token=t");
    expect(t.last().binaryType).toBe("arraybuffer");
  });

  it.each([
    [0, 350],
    [0.5, 500],
    [0.9999999, 650],
  ])("an error and a close of one socket schedule one reconnect (r %d: %d ms)", (r, ms) => {
    const t = setup({}, r);
    t.link.connect();
    t.last().serverError();
    t.last().serverClose(1006);
    expect(t.calls("onConnectionChange")).toEqual([["connecting"], ["closed"]]);
    expect(t.nextSocketAfter()).toBe(ms);
    expect(t.sockets).toHaveLength(2);
    // Nothing more until the new socket's handshake runs out of time.
    expect(t.nextSocketAfter(9_999)).toBeNull();
    expect(t.calls("onConnectionChange")).toEqual([["connecting"], ["closed"], ["connecting"]]);
  });

  it("fires onAuthSuspect at every fifth failed open in a row, with the back-off delays", () => {
    const t = setup();
    t.link.connect();
    const delays: (number | null)[] = [];
    const suspectsAt: number[] = [];
    for (let failure = 1; failure <= 10; failure++) {
      const before = t.calls("onAuthSuspect").length;
      t.last().serverClose(1006);
      if (t.calls("onAuthSuspect").length > before) suspectsAt.push(failure);
      delays.push(t.nextSocketAfter());
    }
    expect(suspectsAt).toEqual([5, 10]);
    expect(delays).toEqual([500, 1000, 2000, 5000, 11500, 11500, 11500, 11500, 11500, 11500]);
  });

  it("reads an authentication close code as a token alarm and a later open resets the back-off", () => {
    const t = setup({}, 0);
    t.open().serverClose(4401);
    expect(t.calls("onAuthSuspect")).toHaveLength(1);
    expect(t.nextSocketAfter()).toBe(10000);
    t.last().serverOpen();
    t.last().serverClose(1006);
    expect(t.calls("onAuthSuspect")).toHaveLength(1);
    expect(t.nextSocketAfter()).toBe(350);
  });

  it("stays closed once another page or program has taken the session over; a bare 1008 still reconnects", () => {
    const t = setup({}, 0);
    t.open().serverClose(1008);
    expect(t.calls("onAuthSuspect")).toHaveLength(1);
    expect(t.nextSocketAfter()).toBe(10000);
    t.last().serverOpen();
    t.last().serverClose(1008, "replaced");
    expect(t.calls("onReplaced")).toHaveLength(1);
    expect(t.calls("onAuthSuspect")).toHaveLength(1);
    expect(t.link.connectionState).toBe("closed");
    expect(t.nextSocketAfter()).toBeNull();
  });

  it("raises the back-off on an auth code that comes with the second event, keeping the chosen delay", () => {
    const t = setup({}, 0);
    t.open().serverError();
    t.sockets[0]!.serverClose(4403);
    expect(t.calls("onAuthSuspect")).toHaveLength(1);
    expect(t.nextSocketAfter()).toBe(350);
    t.last().serverClose(1006);
    expect(t.nextSocketAfter()).toBe(10000);
  });

  it.each([0, -1])("handshake failure limit %d switches the failed-open alarm off", (limit) => {
    const t = setup({ handshakeFailureLimit: limit, backoffMs: [10] });
    t.link.connect();
    for (let i = 0; i < 12; i++) {
      t.last().serverClose(1006);
      t.nextSocketAfter();
    }
    expect(t.calls("onAuthSuspect")).toHaveLength(0);
  });

  it("after close, late events of the old socket change nothing and no reconnect follows", () => {
    const t = setup();
    const socket = t.open();
    t.link.close();
    expect(socket.closeCalls).toBe(1);
    expect(t.link.connectionState).toBe("closed");
    socket.serverOpen();
    socket.serverJson({ type: "tx_granted" });
    socket.serverError();
    socket.serverClose(4401);
    expect(t.nextSocketAfter()).toBeNull();
    expect(t.calls("onConnectionChange")).toEqual([["connecting"], ["open"], ["closed"]]);
    expect(t.calls("onTxGranted")).toHaveLength(0);
    expect(t.calls("onAuthSuspect")).toHaveLength(0);
  });

  it("gives up a handshake that does not finish in 10000 ms, and connects again", () => {
    const t = setup();
    t.link.connect();
    const stuck = t.last();
    vi.advanceTimersByTime(9999);
    expect(t.link.connectionState).toBe("connecting");
    vi.advanceTimersByTime(1);
    expect(t.link.connectionState).toBe("closed");
    expect(stuck.closeCalls).toBe(1);
    expect(t.nextSocketAfter()).toBe(500);
    // A late open of the abandoned socket changes nothing; a socket that opens in time stays.
    stuck.serverOpen();
    expect(t.link.connectionState).toBe("connecting");
    t.last().serverOpen();
    vi.advanceTimersByTime(60_000);
    expect(t.link.connectionState).toBe("open");
    expect(t.sockets).toHaveLength(2);
  });

  it("close cancels a pending reconnect", () => {
    const t = setup();
    t.open().serverClose(1006);
    t.link.close();
    expect(t.nextSocketAfter()).toBeNull();
  });

  it("treats a socket factory that throws as a failed open", () => {
    const rec = recordEvents();
    const link = new RadioLink("not a url", rec.events, {
      socketFactory: () => {
        throw new SyntaxError("bad address");
      },
    });
    expect(() => link.connect()).not.toThrow();
    expect(link.connectionState).toBe("closed");
    link.close();
  });

  it("re-sends deafen before tune on every open, after announcing the open", () => {
    const t = setup();
    expect(t.link.setDeafen(true)).toBe(false);
    t.link.tune("106900");
    let sentAtOpen = -1;
    t.events.onConnectionChange = (state) => {
      if (state === "open") sentAtOpen = t.last().sent.length;
    };
    const socket = t.open();
    expect(sentAtOpen).toBe(0);
    expect(socket.texts).toEqual([
      { type: "deafen", data: { active: true } },
      { type: "tune", data: { freq: "106900" } },
    ]);
  });

  it("re-sends the frequency last confirmed by tuned after a reconnect", () => {
    const t = setup();
    t.link.tune("106900");
    const first = t.open();
    first.serverJson({
      type: "tuned",
      data: { freq: "92600", freq_khz: 92600, label: "FD", secure: false, authorized: true },
    });
    expect(t.link.tunedTo).toBe("92600");
    first.serverClose(1006);
    t.nextSocketAfter();
    t.last().serverOpen();
    expect(t.last().texts).toEqual([{ type: "tune", data: { freq: "92600" } }]);
  });

  it("names the refused frequency and asks for the confirmed one again after a reconnect", () => {
    const t = setup();
    const first = t.open();
    const fd = { freq: "92600", freq_khz: 92600, label: "FD", secure: false, authorized: true };
    t.link.tune("92600");
    first.serverJson({ type: "tuned", data: fd });
    t.link.tune("123450");
    t.link.tune("106900");
    first.serverJson({ type: "tune_rejected", data: { reason: "not_a_channel" } });
    expect(t.calls("onTuneRejected")).toEqual([["not_a_channel", "123450"]]);
    expect(t.link.tunedTo).toBe("106900");
    first.serverJson({ type: "tune_rejected", data: { reason: "not_a_channel" } });
    expect(t.calls("onTuneRejected").at(-1)).toEqual(["not_a_channel", "106900"]);
    expect(t.link.tunedTo).toBe("92600");
    first.serverClose(1006);
    t.nextSocketAfter();
    t.last().serverOpen();
    expect(t.last().texts).toEqual([{ type: "tune", data: { freq: "92600" } }]);
    t.last().serverJson({ type: "tune_rejected", data: { reason: "not_a_channel" } });
    expect(t.calls("onTuneRejected").at(-1)).toEqual(["not_a_channel", "92600"]);
  });
});

describe("RadioLink liveness", () => {
  it("never drops a silent connection before the first ping", () => {
    const t = setup();
    t.open();
    vi.advanceTimersByTime(10 * 60_000);
    expect(t.link.connectionState).toBe("open");
  });

  it("drops 25000 ms after the last message once pings started; later traffic moves the drop", () => {
    const t = setup();
    const socket = t.open();
    socket.serverJson({ type: "ping" });
    vi.advanceTimersByTime(10_000);
    socket.serverMessage("not json, still a sign of life");
    vi.advanceTimersByTime(24_999);
    expect(t.link.connectionState).toBe("open");
    vi.advanceTimersByTime(1);
    expect(t.link.connectionState).toBe("closed");
    expect(socket.closeCalls).toBe(1);
    expect(t.nextSocketAfter()).toBe(500);
  });

  it("does not restart the watch on later pings", () => {
    const t = setup();
    const socket = t.open();
    socket.serverJson({ type: "ping" });
    vi.advanceTimersByTime(20_000);
    socket.serverJson({ type: "ping" });
    vi.advanceTimersByTime(24_999);
    expect(t.link.connectionState).toBe("open");
    vi.advanceTimersByTime(1);
    expect(t.link.connectionState).toBe("closed");
  });

  it("ignores a throwing close on a forced reconnect", () => {
    const t = setup();
    const socket = t.open();
    socket.close = () => {
      throw new Error("boom");
    };
    socket.serverJson({ type: "ping" });
    expect(() => vi.advanceTimersByTime(25_000)).not.toThrow();
    expect(t.nextSocketAfter()).toBe(500);
  });

  it("takes the hub clock offset from a ping's numeric t only", () => {
    const t = setup();
    vi.setSystemTime(60_000);
    const socket = t.open();
    expect(t.link.hubClockOffsetSec).toBeNull();
    socket.serverJson({ type: "ping" });
    expect(t.link.hubClockOffsetSec).toBeNull();
    socket.serverJson({ type: "ping", data: { t: 1000 } });
    expect(t.link.hubClockOffsetSec).toBe(940);
    socket.serverJson({ type: "ping", data: { t: "2000" } });
    expect(t.link.hubClockOffsetSec).toBe(940);
  });
});

describe("RadioLink talk request", () => {
  it("gives dropped and reconnects when the request meets silence", () => {
    const t = setup();
    const socket = t.open();
    t.link.txStart();
    expect(socket.texts).toEqual([{ type: "tx_start", data: { emergency: false } }]);
    expect(t.link.keyed).toBe(true);
    vi.advanceTimersByTime(2999);
    expect(t.calls("onTxEnd")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(t.calls("onTxEnd")).toEqual([["dropped"]]);
    expect(t.link.keyed).toBe(false);
    expect(t.link.connectionState).toBe("closed");
    expect(t.log.findIndex((e) => e[0] === "onTxEnd")).toBeLessThan(
      t.log.findIndex((e) => e[0] === "onConnectionChange" && e[1] === "closed"),
    );
  });

  it("sends tx_stop and stays connected when other traffic arrived meanwhile", () => {
    const t = setup();
    const socket = t.open();
    t.link.txStart(true);
    vi.advanceTimersByTime(1000);
    socket.serverJson({ type: "roster", data: {} });
    vi.advanceTimersByTime(2000);
    expect(t.calls("onTxEnd")).toEqual([["dropped"]]);
    expect(socket.sent.at(-1)).toBe('{"type":"tx_stop"}');
    expect(t.link.connectionState).toBe("open");
  });

  it("does not restart the timer on a second txStart", () => {
    const t = setup();
    t.open();
    t.link.txStart();
    vi.advanceTimersByTime(2000);
    t.link.txStart();
    vi.advanceTimersByTime(1000);
    expect(t.calls("onTxEnd")).toEqual([["dropped"]]);
  });

  it.each([
    { type: "tx_granted", data: undefined, keyed: true },
    { type: "tx_denied", data: { reason: "busy" }, keyed: false },
    { type: "tx_end", data: { reason: "released", speaker_id: "u1" }, keyed: false },
  ])("$type stops the timer (keyed afterwards: $keyed)", ({ type, data, keyed }) => {
    const t = setup();
    const socket = t.open();
    t.link.txStart();
    socket.serverJson(data === undefined ? { type } : { type, data });
    expect(t.link.keyed).toBe(keyed);
    vi.advanceTimersByTime(10_000);
    expect(t.calls("onTxEnd").filter((c) => c[0] === "dropped")).toHaveLength(0);
    expect(t.link.connectionState).toBe("open");
  });

  it("sends nothing and starts no timer while the socket is not open", () => {
    const t = setup();
    t.link.connect();
    t.link.txStart();
    expect(t.last().sent).toHaveLength(0);
    expect(t.link.keyed).toBe(false);
    t.last().serverOpen();
    vi.advanceTimersByTime(5000);
    expect(t.calls("onTxEnd")).toHaveLength(0);
  });

  it("txStop sends tx_stop without data and ends the keyed state even when closed", () => {
    const t = setup();
    const socket = t.open();
    t.link.txStart();
    t.link.txStop();
    expect(socket.sent.at(-1)).toBe('{"type":"tx_stop"}');
    expect(t.link.keyed).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(t.calls("onTxEnd")).toHaveLength(0);
  });
});

describe("RadioLink deafen bookkeeping", () => {
  const ack = (active: unknown) => ({ type: "deafen_ack", data: { active } });

  it("settles only on the acknowledgement of the last request in flight", () => {
    const t = setup();
    const socket = t.open();
    expect(t.link.setDeafen(true)).toBe(true);
    expect(t.link.setDeafen(false)).toBe(true);
    socket.serverJson(ack(true));
    expect(t.calls("onDeafenAck")).toHaveLength(0);
    socket.serverJson(ack(false));
    expect(t.calls("onDeafenAck")).toEqual([[false]]);
    vi.advanceTimersByTime(10_000);
    expect(t.calls("onDeafenRevert")).toHaveLength(0);
  });

  it("reverts 3000 ms after the latest request to the state the first acknowledgement confirmed", () => {
    const t = setup();
    const socket = t.open();
    t.link.setDeafen(true);
    vi.advanceTimersByTime(1000);
    t.link.setDeafen(false);
    socket.serverJson(ack(true));
    vi.advanceTimersByTime(2999);
    expect(t.calls("onDeafenRevert")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(t.calls("onDeafenRevert")).toEqual([[true]]);
  });

  it("reverts before reporting an error while a request is in flight", () => {
    const t = setup();
    const socket = t.open();
    t.link.setDeafen(true);
    socket.serverJson({ type: "error", data: { code: "rate_limited" } });
    expect(t.log.filter((e) => e[0] === "onDeafenRevert" || e[0] === "onError")).toEqual([
      ["onDeafenRevert", false],
      ["onError", "rate_limited"],
    ]);
    socket.serverJson({ type: "error", data: { code: 7 } });
    expect(t.calls("onDeafenRevert")).toHaveLength(1);
    // An error without a code settles a request in flight all the same.
    t.link.setDeafen(true);
    socket.serverJson({ type: "error", data: {} });
    expect(t.calls("onDeafenRevert")).toEqual([[false], [false]]);
  });

  it("takes an acknowledgement with nothing in flight, and only exactly true as true", () => {
    const t = setup();
    const socket = t.open();
    socket.serverJson(ack(true));
    socket.serverJson(ack("true"));
    expect(t.calls("onDeafenAck")).toEqual([[true], [false]]);
  });

  it("a drop clears the requests without a revert and the wanted state is re-sent", () => {
    const t = setup();
    const socket = t.open();
    t.link.setDeafen(true);
    socket.serverClose(1006);
    vi.advanceTimersByTime(5000);
    expect(t.calls("onDeafenRevert")).toHaveLength(0);
    t.last().serverOpen();
    expect(t.last().texts).toEqual([{ type: "deafen", data: { active: true } }]);
    vi.advanceTimersByTime(3000);
    expect(t.calls("onDeafenRevert")).toEqual([[false]]);
  });
});

describe("RadioLink inbound messages", () => {
  it("hands audio frames from array buffers and byte views, and ignores refused ones", () => {
    const t = setup();
    const socket = t.open();
    socket.serverMessage(Uint8Array.from([1, 0, 0, 0, 9, 0xaa, 0xbb]).buffer);
    socket.serverMessage(Uint8Array.from([1, 0, 0, 1, 0, 0xcc]));
    socket.serverMessage(Uint8Array.from([1, 0, 0, 0, 9]).buffer);
    socket.serverMessage(Uint8Array.from([2, 0, 0, 0, 9, 1]).buffer);
    socket.serverMessage({ size: 3 });
    expect(t.calls("onAudio").map(([seq, opus]) => [seq, Array.from(opus as Uint8Array)])).toEqual([
      [9, [0xaa, 0xbb]],
      [256, [0xcc]],
    ]);
  });

  it("sends audio as one binary frame only while open", () => {
    const t = setup();
    t.link.connect();
    expect(t.link.sendAudio(1, Uint8Array.from([5]))).toBe(false);
    t.last().serverOpen();
    expect(t.link.sendAudio(2, Uint8Array.from([5]))).toBe(true);
    expect(Array.from(t.last().sent[0] as Uint8Array)).toEqual([1, 0, 0, 0, 2, 5]);
  });

  it("turns each message type into its callback and ignores bad ones without throwing", () => {
    const t = setup();
    const socket = t.open();
    const tuned = { freq: "106900", freq_khz: 106900, label: "LEO RTO", secure: false, authorized: true };
    const inbound: unknown[] = [
      { type: "tuned", data: tuned },
      { type: "tuned" },
      { type: "tune_rejected", data: { reason: "unknown" } },
      { type: "tx_begin", data: { callsign: "A1", emergency: true } },
      { type: "tx_speakers", data: { callsigns: ["A1", "B2"] } },
      { type: "tx_end", data: { reason: "released" } },
      { type: "whisper_begin", data: { speaker_id: "d1", callsign: "DISP" } },
      { type: "whisper_end", data: { reason: "done", speaker_id: "d1" } },
      { type: "emergency_ack", data: { cad: true, scope: "all" } },
      { type: "emergency_denied", data: { reason: "cooldown" } },
      { type: "emergency_end" },
      { type: "muted", data: { until: 1234.5 } },
      { type: "muted" },
      { type: "unmuted" },
      { type: "roster", data: { units: [] } },
      { type: "channels", data: { rev: 3 } },
      { type: "channels" },
      { type: "nonsense" },
      [1, 2],
      { data: 1 },
    ];
    for (const value of inbound) socket.serverJson(value);
    socket.serverMessage("{broken");
    expect(t.log.filter((e) => e[0] !== "onConnectionChange")).toEqual([
      ["onTuned", tuned],
      ["onTuneRejected", "unknown", ""],
      ["onTxBegin", { callsign: "A1", emergency: true }],
      ["onTxSpeakers", ["A1", "B2"]],
      ["onTxEnd", "released"],
      ["onWhisperBegin", "d1", "DISP"],
      ["onWhisperEnd", "done", "d1"],
      ["onEmergencyAck", true, "all", true],
      ["onEmergencyDenied", "cooldown"],
      ["onEmergencyEnd"],
      ["onMuted", 1234.5],
      ["onMuted", null],
      ["onUnmuted"],
      ["onRoster", { units: [] }],
      ["onChannels", 3],
      ["onChannels", null],
    ]);
    expect(t.link.connectionState).toBe("open");
  });

  it("counts messages that the link ignores as traffic after a talk request", () => {
    const t = setup();
    const socket = t.open();
    t.link.txStart();
    socket.serverMessage("[]");
    vi.advanceTimersByTime(3000);
    expect(t.link.connectionState).toBe("open");
    expect(socket.sent.at(-1)).toBe('{"type":"tx_stop"}');
  });
});

describe("RadioLink outbound", () => {
  it("reports whether emergency and deafen were sent and records the wanted state", () => {
    const t = setup();
    t.link.connect();
    expect(t.link.setEmergency(true)).toBe(false);
    t.link.tune("81000");
    expect(t.link.tunedTo).toBe("81000");
    t.last().serverOpen();
    expect(t.link.setEmergency(false)).toBe(true);
    expect(t.last().texts).toEqual([
      { type: "tune", data: { freq: "81000" } },
      { type: "emergency", data: { active: false } },
    ]);
  });
});
