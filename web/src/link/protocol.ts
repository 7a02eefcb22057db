// The radio socket's text messages in both directions. Outbound messages are written as
// compact JSON with `type` first and `data` second; inbound text is parsed into a typed
// message or refused (null), so the radio link never hands its owner a field that is not
// there or not of its type.

import { isJsonObject, isTextList } from "./json";

/** Path of the radio socket under the dispatch-server origin. */
export const RADIO_SOCKET_PATH = "/radio/ws";

/** Messages the client sends. */
export type ClientMessage =
  | { type: "tune"; data: { freq: string } }
  | { type: "tx_start"; data: { emergency: boolean } }
  | { type: "tx_stop" }
  | { type: "emergency"; data: { active: boolean } }
  | { type: "deafen"; data: { active: boolean } };

/** Compact JSON of a client message; a type without fields has no `data` member. */
export function encodeClientMessage(message: ClientMessage): string {
  return "data" in message
    ? JSON.stringify({ type: message.type, data: message.data })
    : JSON.stringify({ type: message.type });
}

/** Identifies a speaker as the server names it. */
export type SpeakerId = string | number;

/** A transmission in progress: the floor of "tuned" and the data of "tx_begin". */
export interface Floor {
  callsign: string;
  /** Speakers of the transmission; missing or empty stands for [callsign]. */
  callsigns?: string[];
  emergency: boolean;
}

/** The data of "tuned". Members the server adds beyond these are passed along. */
export interface TunedData {
  freq: string;
  freq_khz: number;
  label: string;
  secure: boolean;
  authorized: boolean;
  callsign?: string;
  floor?: Floor | null;
}

export type TxBeginData = Floor;

/** Messages the server sends, with the fields the client reads. */
export type ServerMessage =
  | { type: "ping"; t: number | null }
  | { type: "tuned"; data: TunedData }
  | { type: "tune_rejected"; reason: string }
  | { type: "tx_granted" }
  | { type: "tx_denied"; reason: string }
  | { type: "tx_begin"; data: TxBeginData }
  | { type: "tx_speakers"; callsigns: string[] }
  | { type: "tx_end"; reason: string; speakerId?: SpeakerId }
  | { type: "whisper_begin"; speakerId: SpeakerId; callsign: string }
  | { type: "whisper_end"; reason: string; speakerId?: SpeakerId }
  | { type: "emergency_ack"; cad: boolean; scope: unknown; air: boolean }
  | { type: "emergency_denied"; reason: string }
  | { type: "emergency_end" }
  | { type: "deafen_ack"; active: boolean }
  | { type: "muted"; until: number | null }
  | { type: "unmuted" }
  | { type: "roster"; data: unknown }
  | { type: "error"; code: unknown }
  | { type: "channels"; rev: number | null };

type Obj = Record<string, unknown>;

const isText = (v: unknown): v is string => typeof v === "string";
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isNumber = (v: unknown): v is number => typeof v === "number";
const isSpeakerId = (v: unknown): v is SpeakerId => isText(v) || isNumber(v);
const optionalSpeaker = (v: unknown): { speakerId?: SpeakerId } =>
  isSpeakerId(v) ? { speakerId: v } : {};

/** A floor with its required members, a bad `callsigns` list dropped; null when unusable. */
function readFloor(value: unknown): Floor | null {
  if (!isJsonObject(value) || !isText(value.callsign) || !isBool(value.emergency)) return null;
  const floor = { ...value } as Obj;
  if (!isTextList(floor.callsigns)) delete floor.callsigns;
  return floor as unknown as Floor;
}

function readTuned(d: Obj): TunedData | null {
  if (
    !isText(d.freq) ||
    !Number.isInteger(d.freq_khz) ||
    !isText(d.label) ||
    !isBool(d.secure) ||
    !isBool(d.authorized)
  ) {
    return null;
  }
  const data = { ...d };
  if (!isText(data.callsign)) delete data.callsign;
  if (data.floor !== null && data.floor !== undefined) {
    const floor = readFloor(data.floor);
    if (floor) data.floor = floor;
    else delete data.floor;
  }
  return data as unknown as TunedData;
}

/** Reads the fields of a type whose `data` is required; null when they are not all there. */
function readRequired(type: string, d: Obj): ServerMessage | null {
  switch (type) {
    case "tuned": {
      const data = readTuned(d);
      return data && { type, data };
    }
    case "tune_rejected":
    case "tx_denied":
    case "emergency_denied":
      return isText(d.reason) ? { type, reason: d.reason } : null;
    case "tx_begin": {
      const data = readFloor(d);
      return data && { type, data };
    }
    case "tx_speakers":
      return isTextList(d.callsigns) ? { type, callsigns: d.callsigns } : null;
    case "tx_end":
    case "whisper_end":
      return isText(d.reason) ? { type, reason: d.reason, ...optionalSpeaker(d.speaker_id) } : null;
    case "whisper_begin":
      return isSpeakerId(d.speaker_id) && isText(d.callsign)
        ? { type, speakerId: d.speaker_id, callsign: d.callsign }
        : null;
    // `scope` and `code` are passed on as they are, present or not.
    case "emergency_ack":
      return isBool(d.cad) ? { type, cad: d.cad, scope: d.scope, air: d.air !== false } : null;
    case "deafen_ack":
      return { type, active: d.active === true };
    case "error":
      return { type, code: d.code };
    default:
      return null;
  }
}

/**
 * Parses one inbound text message. Returns null for text that is not JSON, JSON that is
 * not an object or has no `type`, an unknown type, and a type whose required fields are
 * missing or of the wrong type.
 */
export function parseServerMessage(text: string): ServerMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isJsonObject(value) || !("type" in value)) return null;
  const { type } = value;
  const data = isJsonObject(value.data) ? value.data : null;
  switch (type) {
    case "ping":
      return { type, t: data && isNumber(data.t) ? data.t : null };
    case "muted":
      return { type, until: data && isNumber(data.until) ? data.until : null };
    case "channels":
      return { type, rev: data && isNumber(data.rev) ? data.rev : null };
    case "roster":
      return { type, data: value.data };
    case "tx_granted":
    case "emergency_end":
    case "unmuted":
      return { type };
    default:
      return isText(type) && data ? readRequired(type, data) : null;
  }
}
