import { JitterBuffer } from "./jitterBuffer";

const payload = (seq: number) => new Uint8Array([seq & 0xff]);
const kinds = (jb: JitterBuffer, now: number, count: number) =>
  Array.from({ length: count }, () => {
    const r = jb.pop(now);
    return r.kind === "empty" ? "empty" : `${r.kind} ${r.seq}`;
  });

describe("JitterBuffer", () => {
  it("waits the target, then delivers in order and reports a gap below held frames as a loss", () => {
    const jb = new JitterBuffer();
    jb.push(0, payload(0), 1000);
    jb.push(3, payload(3), 1060);
    jb.push(1, payload(1), 1020);
    expect(jb.pop(1000).kind).toBe("empty");
    expect(jb.pop(1059).kind).toBe("empty");
    expect(kinds(jb, 1060, 4)).toEqual(["frame 0", "frame 1", "loss 2", "frame 3"]);
    expect(jb.targetMs).toBe(80);
    expect(jb.stats()).toMatchObject({ played: 3, concealed: 1, underruns: 0, buffered: 0 });
  });

  it("hands back the payload it was given, without copying", () => {
    const jb = new JitterBuffer();
    const p = payload(9);
    jb.push(4, p, 0);
    const r = jb.pop(60);
    expect(r).toEqual({ kind: "frame", seq: 4, payload: p });
    expect(r.kind === "frame" && r.payload).toBe(p);
  });

  it("counts no underrun before the playout time, and none when audio is still queued", () => {
    const jb = new JitterBuffer();
    expect(jb.pop(0).kind).toBe("empty");
    jb.push(0, payload(0), 0);
    for (const t of [0, 10, 59]) expect(jb.pop(t).kind).toBe("empty");
    expect(jb.pop(60).kind).toBe("frame");
    expect(jb.pop(61, false).kind).toBe("empty");
    expect(jb.stats().underruns).toBe(0);
  });

  it("grows on an underrun only while frames are still arriving", () => {
    const jb = new JitterBuffer();
    jb.push(0, payload(0), 0);
    expect(jb.pop(60).kind).toBe("frame");
    expect(jb.pop(61).kind).toBe("empty");
    expect(jb.stats()).toMatchObject({ underruns: 1, targetMs: 80 });
    expect(jb.pop(300).kind).toBe("empty");
    expect(jb.stats()).toMatchObject({ underruns: 2, targetMs: 80 });
  });

  it("grows on a late underrun while nothing has ever been played", () => {
    const jb = new JitterBuffer({ maxFrames: 0 }); // every frame is dropped on arrival
    jb.push(0, payload(0), 0);
    expect(jb.pop(5000).kind).toBe("empty");
    expect(jb.stats()).toMatchObject({ underruns: 1, dropped: 1, played: 0, targetMs: 80 });
  });

  it("counts late frames and re-sent delivered frames, and ignores duplicates still held", () => {
    const jb = new JitterBuffer();
    for (let s = 0; s < 5; s++) jb.push(s, payload(s), 0);
    expect(kinds(jb, 60, 4)).toEqual(["frame 0", "frame 1", "frame 2", "frame 3"]);
    jb.push(3, payload(3), 70);
    expect(jb.stats()).toMatchObject({ late: 1, targetMs: 80 });
    jb.push(4, payload(4), 80); // still held: nothing counted
    expect(jb.stats()).toMatchObject({ late: 1, targetMs: 80, buffered: 1 });
  });

  it("keeps at most maxFrames, dropping the lowest, even the one just pushed", () => {
    const jb = new JitterBuffer({ maxFrames: 3 });
    for (const s of [5, 6, 7]) jb.push(s, payload(s), 0);
    jb.push(2, payload(2), 0);
    expect(jb.stats()).toMatchObject({ dropped: 1, buffered: 3 });
    jb.push(8, payload(8), 0);
    expect(jb.stats()).toMatchObject({ dropped: 2, buffered: 3 });
    expect(kinds(jb, 60, 3)).toEqual(["frame 6", "frame 7", "frame 8"]);
  });

  it("shrinks by one step per 100 clean frames and stays within its bounds", () => {
    const jb = new JitterBuffer();
    let seq = 0;
    const playClean = (n: number) => {
      for (let i = 0; i < n; i++) {
        jb.push(seq, payload(seq), 0);
        expect(jb.pop(1e6).kind).toBe("frame");
        seq++;
      }
    };
    playClean(100);
    expect(jb.targetMs).toBe(50);
    playClean(99);
    expect(jb.targetMs).toBe(50);
    playClean(1);
    expect(jb.targetMs).toBe(40);
    playClean(300);
    expect(jb.targetMs).toBe(40);
    for (let i = 0; i < 20; i++) jb.push(seq - 1, payload(0), 0); // late every time
    expect(jb.targetMs).toBe(240);
  });

  it("reset restores the initial target and keeps the lifetime counters", () => {
    const jb = new JitterBuffer();
    jb.push(0, payload(0), 0);
    jb.push(2, payload(2), 0);
    kinds(jb, 60, 4); // frame, loss, frame, underrun
    jb.push(0, payload(0), 61); // late
    const before = jb.stats();
    expect(before).toMatchObject({ played: 2, concealed: 1, underruns: 1, late: 1 });
    jb.reset();
    expect(jb.stats()).toEqual({ ...before, targetMs: 60, buffered: 0 });
    jb.push(0, payload(0), 100); // numbering starts afresh: not late
    expect(jb.pop(159).kind).toBe("empty");
    expect(jb.pop(160)).toMatchObject({ kind: "frame", seq: 0 });
  });

  it("drains at once, still reporting gaps, never an underrun, and late frames without growth", () => {
    const jb = new JitterBuffer();
    jb.push(4, payload(4), 1000);
    jb.push(6, payload(6), 1000);
    jb.beginDrain();
    expect(kinds(jb, 1000, 4)).toEqual(["frame 4", "loss 5", "frame 6", "empty"]);
    expect(jb.stats()).toMatchObject({ underruns: 0, targetMs: 80 });
    jb.push(5, payload(5), 1001);
    expect(jb.stats()).toMatchObject({ late: 1, targetMs: 80 });
    jb.reset();
    jb.push(0, payload(0), 2000);
    expect(jb.pop(2000).kind).toBe("empty"); // the drain ended with the reset
  });
});
