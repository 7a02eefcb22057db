// The binary audio frame carried over the radio socket, and the channel plans the radio
// falls back to when a community has no channel list of its own.

/** Value of byte 0 of every audio frame. */
export const AUDIO_FRAME_KIND = 1;
/** Bytes before the Opus packet: the kind byte and the big-endian sequence number. */
export const AUDIO_FRAME_HEADER_BYTES = 5;

/** One received audio frame: its sequence number and one Opus packet. */
export interface AudioFrame {
  seq: number;
  opus: Uint8Array;
}

/** One selectable channel of the radio. */
export interface Preset {
  label: string;
  freqKhz: number;
  secure: boolean;
  bridged: boolean;
}

/**
 * Lays out one frame: kind 1, the sequence number reduced modulo 2^32 as big-endian
 * unsigned 32 bits, then the packet.
 */
export function encodeAudioFrame(seq: number, opus: Uint8Array): Uint8Array {
  const out = new Uint8Array(AUDIO_FRAME_HEADER_BYTES + opus.length);
  const view = new DataView(out.buffer);
  view.setUint8(0, AUDIO_FRAME_KIND);
  view.setUint32(1, seq >>> 0, false);
  out.set(opus, AUDIO_FRAME_HEADER_BYTES);
  return out;
}

/**
 * Reads one received binary message. Returns null for a message of 5 bytes or fewer or
 * whose first byte is not 1. The packet is a view into the given bytes, not a copy.
 */
export function decodeAudioFrame(buffer: ArrayBuffer | ArrayBufferView): AudioFrame | null {
  const bytes = ArrayBuffer.isView(buffer)
    ? new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength)
    : new Uint8Array(buffer);
  if (bytes.length <= AUDIO_FRAME_HEADER_BYTES || bytes[0] !== AUDIO_FRAME_KIND) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return { seq: view.getUint32(1, false), opus: bytes.subarray(AUDIO_FRAME_HEADER_BYTES) };
}

/**
 * 106900 gives "106.900", 92600 "92.600", 5 "0.005": the whole megahertz in decimal, a dot, and
 * the kHz remainder as three digits.
 */
export function formatKhz(khz: number): string {
  const mhz = Math.trunc(khz / 1000);
  const rest = khz % 1000;
  return `${mhz}.${String(rest).padStart(3, "0")}`;
}

/** The frequency text of a preset as a "tune" request carries it: its kHz as decimal digits. */
export function presetFreq(preset: Preset): string {
  return String(preset.freqKhz);
}

function plan(bridged: boolean, fourthLabel: string): readonly Preset[] {
  const entries: [string, number][] = [
    ["LEO RTO", 106900],
    ["FD RTO", 92600],
    ["TOW", 81000],
    [fourthLabel, 115900],
  ];
  return Object.freeze(
    entries.map(([label, freqKhz]) => Object.freeze({ label, freqKhz, secure: false, bridged })),
  );
}

/** The plan of the legacy community, and of the radio with no active community. */
export const LEGACY_CHANNEL_PLAN: readonly Preset[] = plan(true, "VHWY RTO");
/** The plan of any other community that has no channel list. */
export const DEFAULT_CHANNEL_PLAN: readonly Preset[] = plan(false, "DOT RTO");
