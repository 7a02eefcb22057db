import { describe, expect, it } from "vitest";
import { encodeClientMessage, parseServerMessage } from "./protocol";

const msg = (value: unknown) => parseServerMessage(JSON.stringify(value));

describe("encodeClientMessage", () => {
  it.each([
    [{ type: "tune", data: { freq: "106900" } }, '{"type":"tune","data":{"freq":"106900"}}'],
    [{ type: "tx_start", data: { emergency: false } }, '{"type":"tx_start","data":{"emergency":false}}'],
    [{ type: "tx_stop" }, '{"type":"tx_stop"}'],
    [{ type: "emergency", data: { active: true } }, '{"type":"emergency","data":{"active":true}}'],
    [{ type: "deafen", data: { active: false } }, '{"type":"deafen","data":{"active":false}}'],
  ] as const)("%j", (message, text) => {
    expect(encodeClientMessage(message)).toBe(text);
  });

  it("writes type before data whatever order the record was built in", () => {
    expect(encodeClientMessage({ data: { freq: "1" }, type: "tune" })).toBe('{"type":"tune","data":{"freq":"1"}}');
  });
});

describe("parseServerMessage", () => {
  it.each([
    ["not JSON", "{nope"],
    ["a JSON array", "[1,2]"],
    ["JSON null", "null"],
    ["a number", "5"],
    ["an object without type", '{"data":{}}'],
    ["an unknown type", '{"type":"hello","data":{}}'],
    ["a non-text type", '{"type":5,"data":{}}'],
  ])("refuses %s", (_name, text) => {
    expect(parseServerMessage(text)).toBeNull();
  });

  it.each([
    ["tuned", undefined],
    ["tuned", { freq: 106900, freq_khz: 106900, label: "LEO", secure: false, authorized: true }],
    ["tuned", { freq: "106900", freq_khz: 106.9, label: "LEO", secure: false, authorized: true }],
    ["tuned", { freq: "106900", freq_khz: 106900, label: "LEO", secure: "no", authorized: true }],
    ["tune_rejected", undefined],
    ["tune_rejected", { reason: 3 }],
    ["tx_denied", {}],
    ["tx_begin", { callsign: "A1" }],
    ["tx_begin", [1]],
    ["tx_speakers", { callsigns: ["A", 2] }],
    ["tx_end", { speaker_id: "x" }],
    ["whisper_begin", { callsign: "D1" }],
    ["whisper_begin", { speaker_id: null, callsign: "D1" }],
    ["whisper_end", null],
    ["emergency_ack", { cad: "yes", scope: "all" }],
    ["emergency_denied", {}],
    ["deafen_ack", undefined],
  ])("refuses %s with required data %j", (type, data) => {
    expect(msg(data === undefined ? { type } : { type, data })).toBeNull();
  });

  it("reads the optional-data types with and without data", () => {
    expect(msg({ type: "ping" })).toEqual({ type: "ping", t: null });
    expect(msg({ type: "ping", data: { t: 1000.5 } })).toEqual({ type: "ping", t: 1000.5 });
    expect(msg({ type: "ping", data: 7 })).toEqual({ type: "ping", t: null });
    expect(msg({ type: "muted" })).toEqual({ type: "muted", until: null });
    expect(msg({ type: "muted", data: { until: "soon" } })).toEqual({ type: "muted", until: null });
    expect(msg({ type: "muted", data: { until: 1700000000 } })).toEqual({ type: "muted", until: 1700000000 });
    expect(msg({ type: "channels" })).toEqual({ type: "channels", rev: null });
    expect(msg({ type: "channels", data: { rev: 4 } })).toEqual({ type: "channels", rev: 4 });
    expect(msg({ type: "roster", data: [1, 2] })).toEqual({ type: "roster", data: [1, 2] });
    expect(msg({ type: "roster" })).toEqual({ type: "roster", data: undefined });
    expect(msg({ type: "tx_granted" })).toEqual({ type: "tx_granted" });
    expect(msg({ type: "emergency_end", data: "x" })).toEqual({ type: "emergency_end" });
    expect(msg({ type: "unmuted" })).toEqual({ type: "unmuted" });
  });

  it("reads an emergency_ack without scope and an error without code, whose members go unchecked", () => {
    expect(msg({ type: "emergency_ack", data: { cad: true } })).toEqual({ type: "emergency_ack", cad: true, scope: undefined, air: true });
    expect(msg({ type: "error", data: {} })).toEqual({ type: "error", code: undefined });
    expect(msg({ type: "error" })).toBeNull();
  });

  it.each([
    [{}, true],
    [{ air: null }, true],
    [{ air: true }, true],
    [{ air: 0 }, true],
    [{ air: false }, false],
  ])("emergency_ack %j reports air %s", (extra, air) => {
    expect(msg({ type: "emergency_ack", data: { cad: false, scope: "channel", ...extra } })).toEqual({
      type: "emergency_ack",
      cad: false,
      scope: "channel",
      air,
    });
  });

  it.each([
    [true, true],
    [false, false],
    [1, false],
    ["true", false],
    [undefined, false],
  ])("deafen_ack with active %j reports %s", (active, expected) => {
    expect(msg({ type: "deafen_ack", data: { active } })).toEqual({ type: "deafen_ack", active: expected });
  });

  it("reads the reason and optional speaker of the end messages", () => {
    expect(msg({ type: "tx_end", data: { reason: "released", speaker_id: "u7" } })).toEqual({
      type: "tx_end",
      reason: "released",
      speakerId: "u7",
    });
    expect(msg({ type: "whisper_end", data: { reason: "done" } })).toEqual({ type: "whisper_end", reason: "done" });
    expect(msg({ type: "whisper_end", data: { reason: "done", speaker_id: null } })).toEqual({
      type: "whisper_end",
      reason: "done",
    });
    expect(msg({ type: "whisper_begin", data: { speaker_id: 12, callsign: "DISP" } })).toEqual({
      type: "whisper_begin",
      speakerId: 12,
      callsign: "DISP",
    });
  });

  it("passes tuned data whole, dropping only optional members of the wrong type", () => {
    const base = { freq: "106900", freq_khz: 106900, label: "LEO RTO", secure: true, authorized: false };
    expect(msg({ type: "tuned", data: { ...base, callsign: "A12", extra: 1, floor: null } })).toEqual({
      type: "tuned",
      data: { ...base, callsign: "A12", extra: 1, floor: null },
    });
    expect(msg({ type: "tuned", data: { ...base, callsign: 5, floor: { callsign: 3 } } })).toEqual({
      type: "tuned",
      data: base,
    });
    const floor = { callsign: "B2", callsigns: ["B2", 9], emergency: true };
    expect(msg({ type: "tuned", data: { ...base, floor } })).toEqual({
      type: "tuned",
      data: { ...base, floor: { callsign: "B2", emergency: true } },
    });
  });

  it("reads tx_begin and tx_speakers", () => {
    const data = { callsign: "C3", callsigns: ["C3", "C4"], emergency: false };
    expect(msg({ type: "tx_begin", data })).toEqual({ type: "tx_begin", data });
    expect(msg({ type: "tx_speakers", data: { callsigns: [] } })).toEqual({ type: "tx_speakers", callsigns: [] });
  });
});
