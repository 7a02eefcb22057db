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
  const notes: unknown[] = [];
  const registered: Record<string, new () => Processor> = {};
  class AudioWorkletProcessor {
    port = {
      onmessage: null,
      postMessage: (message: unknown, transfer: unknown[]) => {
        if (message instanceof Int16Array) posted.push({ frame: message, transfer });
        else notes.push(message);
      },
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
  return { p, posted, notes, gate, quantum };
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

  // Each sample carries its place on the context's clock (modulo 30000) as its 16-bit value.
  function counted() {
    const w = loadProcessor();
    let k = 0;
    const feed = (quanta: number) => {
      for (let q = 0; q < quanta; q++) w.quantum(() => ((k++ % 30000) + 0.5) / 32767);
    };
    const silence = () => {
      k += 128;
      w.quantum(() => 0);
    };
    return { ...w, feed, silence };
  }

  it("frames what was taken in from the opening moment to the closing one, then says it ended", () => {
    const { posted, notes, gate, feed, silence } = counted();
    gate({ fresh: 3 });
    silence(); // a new source not delivering yet
    expect(notes).toEqual([]);
    feed(9); // 1280 samples on the clock
    // Its first sound, at the context's frame 128.
    expect(notes).toEqual([{ live: true, source: 3, frame: 128 }]);
    gate({ transmitting: true, at: 0.01 }); // sample 480, already passed: from the ring
    feed(20);
    gate({ transmitting: false, at: 0.1 }); // sample 4800, still to come
    expect(notes).toHaveLength(1);
    feed(30);
    expect(notes).toEqual([{ live: true, source: 3, frame: 128 }, { ended: true }]);
    expect(posted.map(({ frame }) => frame[0])).toEqual([480, 1440, 2400, 3360, 4320]);
    const last = posted.at(-1)!.frame;
    expect(last[479]).toBe(4799);
    expect(last.subarray(480).every((s) => s === 0)).toBe(true);
    feed(30);
    expect(posted).toHaveLength(5);
  });

  it("waits for an opening moment still to come, and reaches back two seconds at most", () => {
    const late = counted();
    late.feed(10);
    late.gate({ transmitting: true, at: 0.05 }); // sample 2400
    late.feed(30);
    expect(late.posted[0]!.frame[0]).toBe(2400);

    const early = counted();
    early.feed(1500); // 192000 samples
    early.gate({ transmitting: true, at: 0 });
    early.feed(8);
    expect(early.posted[0]!.frame[0]).toBe((192000 + 128 - 96000) % 30000); // the ring after the next quantum
  });

  it("ends a close still waiting when the gate is set again, and answers every close", () => {
    const { posted, notes, gate, feed } = counted();
    feed(10);
    gate({ transmitting: true, at: 0 });
    gate({ transmitting: false, at: 1 });
    gate({ transmitting: true, at: 0.02 });
    expect(notes).toEqual([{ ended: true }]);
    feed(10);
    expect(posted[0]!.frame[0]).toBe(960);
    gate({ transmitting: false }); // at once
    gate({ transmitting: false, at: 0.005 }); // a closed gate: at once too
    expect(notes).toEqual([{ ended: true }, { ended: true }, { ended: true }]);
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
    quantum((i) => (i === 0 ? 0.5 : value), 960);
    expect(posted[0]!.frame[500]).toBe(expected);
  });
});
