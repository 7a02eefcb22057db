// The bridge to libopus in WebAssembly: one module per page, an encoder and a decoder fixed to
// the radio's format (48 kHz mono, 20 ms frames of 16-bit samples, voice application).

export const SAMPLE_RATE = 48000;
export const CHANNELS = 1;
export const FRAME_SAMPLES = 960;
export const OPUS_APPLICATION_VOIP = 2048;
export const OPUS_SET_BITRATE_REQUEST = 4002;
export const MAX_PACKET_BYTES = 3828;
export const MAX_DECODE_SAMPLES = 5760;

/** The exports of the libopus module; every argument and result is a 32-bit integer. */
export interface OpusLib {
  memory: WebAssembly.Memory;
  malloc(bytes: number): number;
  free(ptr: number): void;
  opus_encoder_get_size(channels: number): number;
  opus_encoder_init(st: number, rate: number, channels: number, application: number): number;
  opus_encoder_ctl_set(st: number, request: number, value: number): number;
  opus_encode(st: number, pcm: number, frameSize: number, out: number, capacity: number): number;
  opus_decoder_get_size(channels: number): number;
  opus_decoder_init(st: number, rate: number, channels: number): number;
  opus_decode(
    st: number,
    packet: number,
    length: number,
    pcm: number,
    capacity: number,
    fec: number,
  ): number;
}

// One function type without parameters or results whose body is i32.const 0, i8x16.splat, drop.
const SIMD_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x01, 0x60, 0x00, 0x00, 0x03, 0x02,
  0x01, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x41, 0x00, 0xfd, 0x0f, 0x1a, 0x0b,
]);

export function supportsWasmSimd(): boolean {
  try {
    return WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}

const noop = () => {};
/** What the module may import: do-nothing functions only. */
export const OPUS_IMPORTS: WebAssembly.Imports = {
  wasi_snapshot_preview1: { fd_seek: noop, fd_write: noop, fd_close: noop, proc_exit: noop },
  env: { emscripten_notify_memory_growth: noop },
};

let modulePromise: Promise<OpusLib> | null = null;

async function instantiate(): Promise<OpusLib> {
  const loader = supportsWasmSimd() ? await import("./wasm/simd") : await import("./wasm/opus");
  const response = await fetch(loader.default);
  if (!response.ok) throw new Error(`libopus wasm fetch failed: ${response.status}`);
  const bytes = await response.arrayBuffer();
  const { instance } = await WebAssembly.instantiate(bytes, OPUS_IMPORTS);
  const lib = instance.exports as unknown as OpusLib;
  warmUp(lib);
  return lib;
}

/**
 * Runs the codec on throwaway state once, so that the engine compiles its code at load rather
 * than inside the first transmission: Chromium compiles WebAssembly lazily, one function at its
 * first call, and a first encode inside a transmission would delay the whole transmission by its
 * compile time. A noisy tone takes the speech paths.
 */
function warmUp(lib: OpusLib): void {
  const encoder = new OpusEncoder(lib, 24000);
  const decoder = new OpusDecoder(lib);
  const pcm = new Int16Array(FRAME_SAMPLES);
  let noise = 1;
  for (let frame = 0; frame < 3; frame++) {
    for (let i = 0; i < pcm.length; i++) {
      noise = (noise * 1103515245 + 12345) >>> 0;
      pcm[i] = Math.round(6000 * Math.sin((frame * FRAME_SAMPLES + i) / 9)) + ((noise >>> 20) - 2048);
    }
    decoder.decode(encoder.encode(pcm));
  }
  decoder.decodeLost();
  encoder.destroy();
  decoder.destroy();
}

/** The page's one libopus module; a failed load is kept like a successful one. */
export function loadOpus(): Promise<OpusLib> {
  modulePromise ??= instantiate();
  return modulePromise;
}

function check(label: string, rc: number): number {
  if (rc < 0) throw new Error(`${label} failed: opus error ${rc}`);
  return rc;
}

// Growing the memory replaces its buffer, so every copy takes a fresh view.
function bytesOf(lib: OpusLib): Uint8Array {
  return new Uint8Array(lib.memory.buffer);
}

function copySamplesOut(lib: OpusLib, ptr: number, count: number): Int16Array {
  const out = new Int16Array(count);
  new Uint8Array(out.buffer).set(bytesOf(lib).subarray(ptr, ptr + count * 2));
  return out;
}

// One codec state in module memory with its sample and packet buffers, allocated once and reused.
abstract class CodecState {
  protected ptr: number;
  protected readonly pcmPtr: number;
  protected readonly packetPtr: number;

  protected constructor(
    protected readonly lib: OpusLib,
    stateBytes: number,
    init: (ptr: number) => number,
    initLabel: string,
    pcmBytes: number,
  ) {
    this.ptr = lib.malloc(stateBytes);
    check(initLabel, init(this.ptr));
    this.pcmPtr = lib.malloc(pcmBytes);
    this.packetPtr = lib.malloc(MAX_PACKET_BYTES);
  }

  destroy(): void {
    if (this.ptr === 0) return;
    this.lib.free(this.ptr);
    this.lib.free(this.pcmPtr);
    this.lib.free(this.packetPtr);
    this.ptr = 0;
  }
}

export class OpusEncoder extends CodecState {
  constructor(lib: OpusLib, bitrate: number) {
    super(
      lib,
      lib.opus_encoder_get_size(CHANNELS),
      (ptr) => lib.opus_encoder_init(ptr, SAMPLE_RATE, CHANNELS, OPUS_APPLICATION_VOIP),
      "opus_encoder_init",
      FRAME_SAMPLES * 2,
    );
    this.setBitrate(bitrate);
  }

  setBitrate(bitrate: number): void {
    check(
      "OPUS_SET_BITRATE",
      this.lib.opus_encoder_ctl_set(this.ptr, OPUS_SET_BITRATE_REQUEST, bitrate),
    );
  }

  /** Encodes exactly one 20 ms frame; the packet is a copy owned by the caller. */
  encode(samples: Int16Array): Uint8Array {
    if (samples.length !== FRAME_SAMPLES) {
      throw new Error(`expected ${FRAME_SAMPLES} samples, got ${samples.length}`);
    }
    bytesOf(this.lib).set(
      new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength),
      this.pcmPtr,
    );
    const length = check(
      "opus_encode",
      this.lib.opus_encode(this.ptr, this.pcmPtr, FRAME_SAMPLES, this.packetPtr, MAX_PACKET_BYTES),
    );
    return bytesOf(this.lib).slice(this.packetPtr, this.packetPtr + length);
  }
}

export class OpusDecoder extends CodecState {
  constructor(lib: OpusLib) {
    super(
      lib,
      lib.opus_decoder_get_size(CHANNELS),
      (ptr) => lib.opus_decoder_init(ptr, SAMPLE_RATE, CHANNELS),
      "opus_decoder_init",
      MAX_DECODE_SAMPLES * CHANNELS * 2,
    );
  }

  decode(packet: Uint8Array): Int16Array {
    if (packet.length > MAX_PACKET_BYTES) {
      throw new Error(`opus packet of ${packet.length} bytes is over the maximum`);
    }
    bytesOf(this.lib).set(packet, this.packetPtr);
    const count = check(
      "opus_decode",
      this.lib.opus_decode(
        this.ptr,
        this.packetPtr,
        packet.length,
        this.pcmPtr,
        MAX_DECODE_SAMPLES,
        0,
      ),
    );
    return copySamplesOut(this.lib, this.pcmPtr, count);
  }

  /** Conceals one missing 20 ms frame from the decoder's state. */
  decodeLost(): Int16Array {
    const count = check(
      "opus_decode (plc)",
      this.lib.opus_decode(this.ptr, 0, 0, this.pcmPtr, FRAME_SAMPLES, 0),
    );
    return copySamplesOut(this.lib, this.pcmPtr, count);
  }
}

/** Writes each 16-bit sample divided by 32768 into the destination at the same index. */
export function int16ToFloat(src: Int16Array, dst: Float32Array): void {
  for (let i = 0; i < src.length; i++) dst[i] = src[i] / 32768;
}
