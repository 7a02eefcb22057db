import { micLevelMeter, runMicScan, type ScanEnvironment, type ScanProgress } from "./micScan";

// A scripted sound system on a fake clock: the player speaks into `spokenInto` whenever the scan
// shows its speak prompt; every input hears -60 dB of background otherwise. An input with
// `lagMs` delivers what was said that long ago, as an engine does whose audio render started late.
interface FakeInput {
  deviceId: string;
  label?: string;
  groupId?: string;
  open?: "ok" | "never" | "busyBesideOthers" | Error;
  lagMs?: number;
}

function fakeEnv(inputs: FakeInput[], spokenInto: string | null) {
  let skew = 0;
  const now = () => Date.now() + skew;
  // When the player started and stopped speaking, in order.
  const spoken: { at: number; speaking: boolean }[] = [];
  const speakingAt = (t: number) => spoken.findLast((s) => s.at <= t)?.speaking ?? false;
  const openNow = new Set<string>();
  const closed: string[] = [];
  const opened: string[] = [];
  let disposed = false;
  const env: ScanEnvironment = {
    listInputs: async () =>
      inputs.map((i) => ({ deviceId: i.deviceId, label: i.label ?? i.deviceId, groupId: i.groupId ?? "" })),
    openProbe: (deviceId) => {
      const spec = inputs.find((i) => i.deviceId === deviceId)!;
      if (spec.open === "never") return new Promise(() => {});
      if (spec.open instanceof Error) return Promise.reject(spec.open);
      if (spec.open === "busyBesideOthers" && openNow.size > 0) {
        return Promise.reject(Object.assign(new Error("busy"), { name: "NotReadableError" }));
      }
      openNow.add(deviceId);
      opened.push(deviceId);
      return Promise.resolve({
        read: () => (deviceId === spokenInto && speakingAt(now() - (spec.lagMs ?? 0)) ? -20 : -60),
        lagMs: () => spec.lagMs ?? 0,
        close: () => {
          openNow.delete(deviceId);
          closed.push(deviceId);
        },
      });
    },
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now,
    dispose: () => {
      disposed = true;
    },
  };
  const progress: ScanProgress[] = [];
  const onProgress = (p: ScanProgress) => {
    progress.push(p);
    spoken.push({ at: now(), speaking: p.phase === "listening" });
  };
  return {
    env,
    progress,
    onProgress,
    openNow,
    opened,
    closed,
    stall: (ms: number) => (skew += ms),
    get disposed() {
      return disposed;
    },
  };
}

const brief = (p: ScanProgress) =>
  p.phase === "countdown" ? `${p.round}:${p.digit}${p.again ? "!" : ""}` : p.phase === "listening" ? `${p.round}:speak` : p.phase;

const compress = (list: string[]) => list.filter((x, i) => x !== list[i - 1]);

describe("runMicScan", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("finds the input the player speaks into, after the quiet, countdowns and prompts", async () => {
    const f = fakeEnv([{ deviceId: "desk" }, { deviceId: "headset" }], "headset");
    const scan = runMicScan(f.env, { onProgress: f.onProgress });
    await vi.runAllTimersAsync();
    expect(await scan.done).toEqual({ kind: "found", deviceId: "headset", label: "headset" });
    expect(compress(f.progress.map(brief))).toEqual([
      "opening", "measuring", "1:3", "1:2", "1:1", "1:speak", "after", "2:3", "2:2", "2:1", "2:speak", "after",
    ]);
    const levels = f.progress.flatMap((p) => (p.phase === "listening" ? [p.level] : []));
    expect(Math.max(...levels)).toBe(67); // -20 dB on the speak prompt
    expect(f.openNow.size).toBe(0);
    expect(f.disposed).toBe(true);
  });

  it.each([
    ["no inputs", [], null, "unavailable"],
    ["no input opens", [{ deviceId: "a", open: new Error("gone") }], "a", "unavailable"],
    ["nobody speaks", [{ deviceId: "a" }], null, "silent"],
  ] as [string, FakeInput[], string | null, string][])("%s gives %s", async (_n, inputs, spoken, kind) => {
    const f = fakeEnv(inputs, spoken);
    const scan = runMicScan(f.env, { onProgress: f.onProgress, gate: Promise.reject(new Error("capture failed")) });
    await vi.runAllTimersAsync();
    expect((await scan.done).kind).toBe(kind);
    expect(f.disposed).toBe(true);
  });

  it("waits for the gate before it looks at the inputs", async () => {
    const f = fakeEnv([], null);
    const listed = vi.spyOn(f.env, "listInputs");
    let settle!: () => void;
    const scan = runMicScan(f.env, { gate: new Promise<void>((r) => (settle = r)) });
    await vi.advanceTimersByTimeAsync(1000);
    expect(listed).not.toHaveBeenCalled();
    settle();
    expect(await scan.done).toEqual({ kind: "unavailable" });
  });

  it("cancelled during the countdown: closes every probe and disposes of the environment", async () => {
    const f = fakeEnv([{ deviceId: "a" }, { deviceId: "b" }], "a");
    const scan = runMicScan(f.env, { onProgress: f.onProgress });
    await vi.advanceTimersByTimeAsync(2500);
    expect(f.progress.at(-1)?.phase).toBe("countdown");
    scan.cancel();
    await vi.advanceTimersByTimeAsync(150);
    expect(await scan.done).toEqual({ kind: "cancelled" });
    expect(f.openNow.size).toBe(0);
    expect(f.closed.sort()).toEqual(["a", "b"]);
    expect(f.disposed).toBe(true);
  });

  it("switches to serial mode when the driver opens one input at a time", async () => {
    const f = fakeEnv(
      [{ deviceId: "desk" }, { deviceId: "headset", open: "busyBesideOthers" }, { deviceId: "cam", open: "busyBesideOthers" }],
      "headset",
    );
    const scan = runMicScan(f.env, { onProgress: f.onProgress });
    await vi.runAllTimersAsync();
    expect(await scan.done).toEqual({ kind: "found", deviceId: "headset", label: "headset" });
    const serials = compress(f.progress.flatMap((p) => (p.serial ? [`${p.serial.n}/${p.serial.of}`] : [])));
    expect(serials).toEqual(["1/3", "2/3", "3/3"]);
  });

  it.each([800, 3000])("hears a player through an input %i ms late, at the time they spoke", async (lagMs) => {
    const f = fakeEnv([{ deviceId: "desk" }, { deviceId: "headset", lagMs }], "headset");
    const scan = runMicScan(f.env, { onProgress: f.onProgress });
    await vi.runAllTimersAsync();
    expect(await scan.done).toEqual({ kind: "found", deviceId: "headset", label: "headset" });
    expect(f.openNow.size).toBe(0);
  });

  it("skips an input that never finishes opening, after 3 s", async () => {
    const f = fakeEnv([{ deviceId: "stuck", open: "never" }, { deviceId: "mic" }], "mic");
    const scan = runMicScan(f.env, { onProgress: f.onProgress });
    await vi.advanceTimersByTimeAsync(2999);
    expect(f.opened).toEqual([]);
    await vi.runAllTimersAsync();
    expect(f.opened).toEqual(["mic"]);
    expect(await scan.done).toMatchObject({ kind: "found", deviceId: "mic" });
  });

  it("repeats round 2 after a page stall in its speak segment", async () => {
    const f = fakeEnv([{ deviceId: "mic" }], "mic");
    let stalled = false;
    const scan = runMicScan(f.env, {
      onProgress: (p) => {
        f.onProgress(p);
        if (!stalled && p.phase === "listening" && p.round === 2) {
          stalled = true;
          f.stall(700);
        }
      },
    });
    await vi.runAllTimersAsync();
    expect(await scan.done).toMatchObject({ kind: "found", deviceId: "mic" });
    expect(compress(f.progress.map(brief))).toEqual([
      "opening", "measuring", "1:3", "1:2", "1:1", "1:speak", "after", "2:3", "2:2", "2:1", "2:speak",
      "2:3!", "2:2!", "2:1!", "2:speak", "after",
    ]);
  });

  it("ends as stalled on the fourth repeat", async () => {
    const f = fakeEnv([{ deviceId: "mic" }], "mic");
    const scan = runMicScan(f.env, {
      onProgress: (p) => {
        f.onProgress(p);
        if (p.phase === "listening") f.stall(700);
      },
    });
    await vi.runAllTimersAsync();
    expect(await scan.done).toEqual({ kind: "stalled" });
    expect(f.progress.filter((p) => p.phase === "countdown" && p.again && p.digit === 3)).toHaveLength(3);
    expect(f.openNow.size).toBe(0);
  });

  it("ends as unavailable with a warning when reading a probe fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const f = fakeEnv([{ deviceId: "mic" }], "mic");
    const open = f.env.openProbe;
    f.env.openProbe = async (id) => ({ ...(await open(id)), read: () => { throw new Error("analyser gone"); } });
    const scan = runMicScan(f.env);
    await vi.runAllTimersAsync();
    expect(await scan.done).toEqual({ kind: "unavailable" });
    expect(warn).toHaveBeenCalledWith("[micScan] scan failed:", expect.objectContaining({ message: "analyser gone" }));
    warn.mockRestore();
  });
});

describe("micLevelMeter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("reports one device every 80 ms, switches at once, and disposes after stop", async () => {
    const f = fakeEnv([{ deviceId: "a" }, { deviceId: "b" }, { deviceId: "bad", open: new Error("no") }], null);
    const levels: (number | null)[] = [];
    const meter = micLevelMeter(f.env, (l) => levels.push(l));
    meter.watch("a");
    await vi.advanceTimersByTimeAsync(400);
    expect(levels).toEqual([0, 0, 0, 0, 0]);
    meter.watch("bad");
    await vi.advanceTimersByTimeAsync(400);
    expect(f.closed).toEqual(["a"]);
    expect(levels.slice(5)).toEqual([null]);
    meter.watch("b");
    await vi.advanceTimersByTimeAsync(160);
    expect(levels.slice(6)).toEqual([0, 0]);
    meter.stop();
    expect(f.closed).toEqual(["a", "b"]);
    expect(f.disposed).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(f.disposed).toBe(true);
    expect(levels).toHaveLength(8);
  });

  it("a watch after stop keeps the environment", async () => {
    const f = fakeEnv([{ deviceId: "a" }], null);
    const meter = micLevelMeter(f.env, () => {});
    meter.watch("a");
    await vi.advanceTimersByTimeAsync(100);
    meter.stop();
    meter.watch("a");
    await vi.advanceTimersByTimeAsync(400);
    expect(f.disposed).toBe(false);
  });
});
