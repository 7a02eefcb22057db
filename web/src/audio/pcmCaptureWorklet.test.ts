import { readFileSync } from "node:fs";
import { join } from "node:path";

// Loads the capture worklet file as the audio thread would, with stand-ins for the two globals.
interface Processor {
  port: { onmessage: ((e: { data: unknown }) => void) | null };
  process(inputs: Float32Array[][]): boolean;
}

const source = readFileSync(join(import.meta.dirname, "../../public/pcm-capture-worklet.js"), "utf8");

function loadProcessor() {
  const posted: { frame: Int16Array; transfer: unknown[] }[] = [];
  const registered: Record<string, new () => Processor> = {};
  class AudioWorkletProcessor {
    port = {
      onmessage: null,
      postMessage: (frame: Int16Array, transfer: unknown[]) => posted.push({ frame, transfer }),
    };
  }
  new Function("AudioWorkletProcessor", "registerProcessor", source)(
    AudioWorkletProcessor,
    (name: string, ctor: new () => Processor) => (registered[name] = ctor),
  );
  const Ctor = registered["pcm-capture"];
  if (!Ctor) throw new Error("pcm-capture was not registered");
  const p = new Ctor();
  const gate = (data: unknown) => p.port.onmessage?.({ data });
  const quantum = (fill: (i: number) => number, n = 128) =>
    p.process([[Float32Array.from({ length: n }, (_, i) => fill(i))]]);
  return { p, posted, gate, quantum };
}

describe("pcm-capture worklet", () => {
  it("posts nothing while the gate is closed and whole 960-sample frames while it is open", () => {
    const { posted, gate, quantum } = loadProcessor();
    for (let i = 0; i < 20; i++) expect(quantum(() => 0.25)).toBe(true);
    expect(posted).toHaveLength(0);
    gate({ transmitting: true });
    let n = 0;
    for (let q = 0; q < 15; q++) quantum(() => (n++ % 960) / 960 - 0.5); // 1920 samples
    expect(posted).toHaveLength(2);
    for (const { frame, transfer } of posted) {
      expect(frame).toBeInstanceOf(Int16Array);
      expect(frame).toHaveLength(960);
      expect(transfer).toEqual([frame.buffer]);
      // The ramp restarts at every frame boundary: framing is exact across quanta.
      expect(frame[0]).toBe(-16384);
      expect(frame[959]).toBe(Math.trunc((959 / 960 - 0.5) * 32767));
    }
  });

  it("keeps the node alive without input and ignores messages without a boolean gate", () => {
    const { p, posted, gate, quantum } = loadProcessor();
    expect(p.process([])).toBe(true);
    expect(p.process([[]])).toBe(true);
    for (const data of [undefined, null, {}, { transmitting: 1 }, { transmitting: "yes" }]) gate(data);
    for (let q = 0; q < 8; q++) quantum(() => 0.1);
    expect(posted).toHaveLength(0);
  });

  it("empties a partial frame on every gate message, so no tail reaches the next transmission", () => {
    const { posted, gate, quantum } = loadProcessor();
    gate({ transmitting: true });
    for (let q = 0; q < 7; q++) quantum(() => 0.9); // 896 samples gathered
    gate({ transmitting: false });
    gate({ transmitting: true });
    for (let q = 0; q < 7; q++) quantum(() => -0.1);
    expect(posted).toHaveLength(0);
    gate({ transmitting: true }); // opening an open gate empties it too
    for (let q = 0; q < 8; q++) quantum(() => -0.1);
    expect(posted).toHaveLength(1);
    expect(posted[0]!.frame.every((s) => s === Math.trunc(-0.1 * 32768))).toBe(true);
  });

  it.each([
    [1.0, 32767],
    [-1.0, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [1.7, 32767],
    [-1.3, -32768],
    [0, 0],
    [Number.NaN, 0],
    [Infinity, 32767],
    [-Infinity, -32768],
    [1.5 / 32767, 1],
    [-1.5 / 32768, -1],
    [-0.99999, -32767],
  ])("converts %d to %d", (value, expected) => {
    const { posted, gate, quantum } = loadProcessor();
    gate({ transmitting: true });
    quantum(() => value, 960);
    expect(posted[0]!.frame[500]).toBe(expected);
  });
});
