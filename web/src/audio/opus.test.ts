import { readFileSync } from "node:fs";
import { join } from "node:path";
import {
  FRAME_SAMPLES,
  int16ToFloat,
  OpusDecoder,
  OpusEncoder,
  OPUS_IMPORTS as imports,
  supportsWasmSimd,
  type OpusLib,
} from "./opus";


const wasmBytes = (name: "opus" | "simd") => readFileSync(join(import.meta.dirname, "wasm", `${name}.wasm`));

function build(name: "opus" | "simd"): OpusLib {
  const module = new WebAssembly.Module(wasmBytes(name));
  return new WebAssembly.Instance(module, imports).exports as unknown as OpusLib;
}

// A voiced, vowel-like test signal: harmonics of a gliding pitch under a syllable envelope.
function voice(frames: number): Int16Array {
  const out = new Int16Array(frames * FRAME_SAMPLES);
  let phase = 0;
  for (let i = 0; i < out.length; i++) {
    const t = i / 48000;
    phase += (2 * Math.PI * (140 + 30 * Math.sin(2 * Math.PI * 1.5 * t))) / 48000;
    const env = 0.5 + 0.5 * Math.sin(2 * Math.PI * 3 * t);
    let s = 0;
    for (let h = 1; h <= 12; h++) s += Math.sin(h * phase) / h;
    out[i] = Math.round(7000 * env * s);
  }
  return out;
}

// Best normalised cross-correlation over small lags (the codec delays the signal by 6.5 ms).
function correlation(a: Int16Array, b: Int16Array, maxLag = 480): number {
  let best = 0;
  for (let lag = 0; lag <= maxLag; lag++) {
    let ab = 0, aa = 0, bb = 0;
    for (let i = 0; i + lag < b.length && i < a.length; i++) {
      ab += a[i] * b[i + lag];
      aa += a[i] * a[i];
      bb += b[i + lag] * b[i + lag];
    }
    if (aa > 0 && bb > 0) best = Math.max(best, ab / Math.sqrt(aa * bb));
  }
  return best;
}

const roundTrip = (lib: OpusLib, pcm: Int16Array) => {
  const enc = new OpusEncoder(lib, 24000);
  const dec = new OpusDecoder(lib);
  const packets: Uint8Array[] = [];
  const decoded = new Int16Array(pcm.length);
  for (let f = 0; f * FRAME_SAMPLES < pcm.length; f++) {
    const packet = enc.encode(pcm.subarray(f * FRAME_SAMPLES, (f + 1) * FRAME_SAMPLES));
    packets.push(packet);
    decoded.set(dec.decode(packet), f * FRAME_SAMPLES);
  }
  enc.destroy();
  dec.destroy();
  return { packets, decoded };
};

// Encoding and decoding whole seconds of speech takes a few hundred milliseconds alone but
// several seconds on a loaded machine; the default five-second limit is not a figure of ours.
const CODEC_WORK = { timeout: 30_000 };

describe.each(["opus", "simd"] as const)("libopus %s build", CODEC_WORK, (name) => {
  const lib = build(name);

  it("offers the codec's exports and asks only for imports the loader supplies", () => {
    const module = new WebAssembly.Module(wasmBytes(name));
    const offered = new Set(Object.entries(imports).flatMap(([m, fns]) => Object.keys(fns).map((f) => `${m}.${f}`)));
    for (const imp of WebAssembly.Module.imports(module)) {
      expect(offered).toContain(`${imp.module}.${imp.name}`);
    }
    const exports = WebAssembly.Module.exports(module).map((e) => e.name);
    for (const e of ["memory", "malloc", "free", "opus_encoder_get_size", "opus_encoder_init",
      "opus_encoder_ctl_set", "opus_encoder_ctl_get", "opus_encode", "opus_decoder_get_size",
      "opus_decoder_init", "opus_decoder_ctl_set", "opus_decoder_ctl_get", "opus_decode",
      "opus_strerror", "_initialize", "stackSave", "stackRestore", "stackAlloc"]) {
      expect(exports).toContain(e);
    }
    expect(lib.memory.buffer.byteLength).toBe(256 * 65536);
  });

  it("round-trips a voice signal at 24 kb/s", () => {
    const pcm = voice(50);
    const { packets, decoded } = roundTrip(lib, pcm);
    const bytes = packets.reduce((n, p) => n + p.length, 0);
    expect(bytes * 8).toBeLessThan(24000 * 1.3); // one second of audio
    expect(bytes * 8).toBeGreaterThan(24000 * 0.5);
    // A speech codec at 24 kb/s keeps the waveform only roughly (about 0.85 here); an unrelated
    // stretch of the same signal stays far below.
    expect(correlation(pcm.subarray(9600), decoded.subarray(9600))).toBeGreaterThan(0.75);
    expect(correlation(pcm.subarray(9600, 28800), decoded.subarray(19200))).toBeLessThan(0.5);
  });

  it("refuses frames of the wrong length and oversized packets, and stays usable", () => {
    const enc = new OpusEncoder(lib, 24000);
    const dec = new OpusDecoder(lib);
    for (const n of [959, 961, 0]) {
      expect(() => enc.encode(new Int16Array(n))).toThrow(`expected 960 samples, got ${n}`);
    }
    expect(() => dec.decode(new Uint8Array(3829))).toThrow("opus packet of 3829 bytes is over the maximum");
    // 3828 bytes are passed to libopus, which judges the packet itself.
    expect(() => dec.decode(new Uint8Array(3828).fill(0xff))).toThrow(/^opus_decode failed: opus error -\d+$/);
    expect(dec.decode(enc.encode(new Int16Array(960)))).toHaveLength(960);
    expect(dec.decodeLost()).toHaveLength(960);
    enc.destroy();
    enc.destroy();
    dec.destroy();
    dec.destroy();
  });

  it("reports libopus errors with the operation and the code", () => {
    const enc = new OpusEncoder(lib, 24000);
    expect(() => enc.setBitrate(-5)).toThrow("OPUS_SET_BITRATE failed: opus error -1");
    enc.destroy();
    expect(() => new OpusEncoder(lib, 0)).toThrow("OPUS_SET_BITRATE failed: opus error -1");
  });

  it("conceals a lost frame with 960 samples that continue the signal", () => {
    const pcm = voice(10);
    const enc = new OpusEncoder(lib, 24000);
    const dec = new OpusDecoder(lib);
    for (let f = 0; f < 9; f++) dec.decode(enc.encode(pcm.subarray(f * 960, (f + 1) * 960)));
    const concealed = dec.decodeLost();
    expect(concealed).toHaveLength(960);
    expect(Math.max(...concealed.map(Math.abs))).toBeGreaterThan(100);
    enc.destroy();
    dec.destroy();
  });

  it("keeps working after its memory has grown", () => {
    const enc = new OpusEncoder(lib, 24000);
    const dec = new OpusDecoder(lib);
    const pcm = voice(2);
    const first = enc.encode(pcm.subarray(0, 960));
    lib.malloc(64 * 1024 * 1024); // grows the memory and replaces its buffer
    expect(dec.decode(first)).toHaveLength(960);
    expect(enc.encode(pcm.subarray(960)).length).toBeGreaterThan(0);
    enc.destroy();
    dec.destroy();
  });
});

describe("the two builds", CODEC_WORK, () => {
  it("produce the same packets for the same signal", () => {
    const pcm = voice(25);
    const plain = roundTrip(build("opus"), pcm).packets;
    const simd = roundTrip(build("simd"), pcm).packets;
    expect(simd).toEqual(plain);
  });

  it("SIMD is reported by this engine", () => {
    expect(supportsWasmSimd()).toBe(true);
  });
});

describe("int16ToFloat", () => {
  it("divides by 32768 for both signs", () => {
    const dst = new Float32Array(5).fill(9);
    int16ToFloat(new Int16Array([-32768, 0, 32767, 16384]), dst);
    expect(Array.from(dst)).toEqual([-1, 0, Math.fround(32767 / 32768), 0.5, 9]);
  });
});

describe("loadOpus", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it("fetches once and shares the exports; a failed fetch is kept and not retried", async () => {
    const fetchOk = vi.fn(async (_url: string) => new Response(wasmBytes("simd")));
    vi.stubGlobal("fetch", fetchOk);
    const { loadOpus } = await import("./opus");
    const [a, b] = await Promise.all([loadOpus(), loadOpus()]);
    expect(a).toBe(b);
    expect(fetchOk).toHaveBeenCalledTimes(1);
    expect(String(fetchOk.mock.calls[0]?.[0])).toMatch(/simd\.wasm$/);

    vi.resetModules();
    const fetch404 = vi.fn(async () => new Response("", { status: 404 }));
    vi.stubGlobal("fetch", fetch404);
    const fresh = await import("./opus");
    await expect(fresh.loadOpus()).rejects.toThrow("libopus wasm fetch failed: 404");
    await expect(fresh.loadOpus()).rejects.toThrow("libopus wasm fetch failed: 404");
    expect(fetch404).toHaveBeenCalledTimes(1);
  });

  it("takes the plain build when SIMD does not validate", async () => {
    const fetchOk = vi.fn(async (_url: string) => new Response(wasmBytes("opus")));
    vi.stubGlobal("fetch", fetchOk);
    const validate = WebAssembly.validate;
    vi.spyOn(WebAssembly, "validate").mockImplementation(() => false);
    try {
      const { loadOpus, supportsWasmSimd: simd } = await import("./opus");
      expect(simd()).toBe(false);
      const lib = await loadOpus();
      expect(typeof lib.opus_encode).toBe("function");
      expect(String(fetchOk.mock.calls[0]?.[0])).toMatch(/\/opus\.wasm$/);
    } finally {
      WebAssembly.validate = validate;
      vi.restoreAllMocks();
    }
  });
});
