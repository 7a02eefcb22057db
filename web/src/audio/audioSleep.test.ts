import { AudioSleep, SLEEP_GRACE_MS } from "./audioSleep";
import { CAPTURE_SLEEP_GRACE_MS, MicCapture } from "./capture";
import { RadioPlayer } from "./radioPlayer";

vi.mock("./opus", async (original) =>
  (await import("./opusStandIn")).opusStandIn(await original<typeof import("./opus")>()),
);

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

// An audio context whose clock runs on the (fake) wall clock while it runs and stands still
// while it is suspended, as a browser's does; suspend and resume settle a task later.
class ClockContext extends EventTarget {
  static made: ClockContext[] = [];
  state = "running";
  suspends = 0;
  resumes = 0;
  failResume: Error | null = null;
  private elapsedMs = 0;
  private since = Date.now();
  readonly destination = {};
  readonly started: { when: number; length: number; at: number }[] = [];
  audioWorklet = { addModule: async () => {} };
  constructor() {
    super();
    ClockContext.made.push(this);
  }
  get currentTime(): number {
    return (this.elapsedMs + (this.state === "running" ? Date.now() - this.since : 0)) / 1000;
  }
  suspend(): Promise<void> {
    this.suspends++;
    return Promise.resolve().then(() => {
      if (this.state === "running") this.elapsedMs += Date.now() - this.since;
      this.state = "suspended";
    });
  }
  resume(): Promise<void> {
    this.resumes++;
    if (this.failResume) return Promise.reject(this.failResume);
    return Promise.resolve().then(() => {
      if (this.state !== "running") this.since = Date.now();
      this.state = "running";
    });
  }
  close(): Promise<void> {
    this.state = "closed";
    return Promise.resolve();
  }
  createGain() {
    return { gain: { value: 1 }, connect() {}, disconnect() {} };
  }
  createBuffer(_channels: number, length: number) {
    return { length, copyToChannel() {} };
  }
  createBufferSource() {
    const source = {
      buffer: null as { length: number } | null,
      connect() {},
      stop() {},
      start: (when: number) => this.started.push({ when, length: source.buffer?.length ?? 0, at: this.currentTime }),
    };
    return source;
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  ClockContext.made = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("AudioSleep", () => {
  it.each([
    { name: "nothing held", holds: [], released: [], asleep: true },
    { name: "one reason held", holds: ["playing"], released: [], asleep: false },
    { name: "two held, one let go", holds: ["gate", "talk"], released: ["talk"], asleep: false },
    { name: "every reason let go", holds: ["gate", "talk"], released: ["gate", "talk"], asleep: true },
    { name: "a reason let go that was never held", holds: [], released: ["gate"], asleep: true },
  ])("$name: asleep after the grace period: $asleep", async ({ holds, released, asleep }) => {
    const ctx = new ClockContext();
    const sleep = new AudioSleep();
    sleep.attach(ctx);
    for (const h of holds) sleep.set(h, true);
    for (const r of released) sleep.set(r, false);
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS);
    expect(sleep.sleeping).toBe(asleep);
    expect(ctx.state).toBe(asleep ? "suspended" : "running");
  });

  it("waits the grace period after the last reason; a reason within it keeps the context running", async () => {
    const ctx = new ClockContext();
    const sleep = new AudioSleep();
    sleep.attach(ctx);
    sleep.set("playing", true);
    sleep.set("playing", false);
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS - 1);
    sleep.set("playing", true);
    sleep.set("playing", false);
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS - 1);
    expect(ctx.suspends).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect([ctx.suspends, ctx.state]).toEqual([1, "suspended"]);
  });

  it("wakes a sleeping context once per wake, also when a suspend is still settling", async () => {
    const ctx = new ClockContext();
    const sleep = new AudioSleep();
    sleep.attach(ctx);
    vi.advanceTimersByTime(SLEEP_GRACE_MS); // the suspend has not settled yet
    expect(ctx.state).toBe("running");
    sleep.set("talk", true);
    sleep.set("gate", true);
    await flush();
    expect([ctx.suspends, ctx.resumes, ctx.state, sleep.sleeping]).toEqual([1, 1, "running", false]);
    expect(sleep.reasons).toEqual(["talk", "gate"]);
  });

  it("reports a failed wake of the watched context only; never suspends a closed one", async () => {
    const failures: unknown[] = [];
    const sleep = new AudioSleep({ onWakeError: (e) => failures.push(e) });
    const old = new ClockContext();
    sleep.attach(old);
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS);
    old.failResume = new Error("gone");
    sleep.set("gate", true);
    sleep.attach(null); // the graph was torn down before the resume failed
    await flush();
    expect(failures).toEqual([]);

    const ctx = new ClockContext();
    sleep.set("gate", false);
    sleep.attach(ctx);
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS);
    ctx.failResume = new Error("NotAllowedError: no");
    sleep.set("gate", true);
    await flush();
    expect(failures).toEqual([ctx.failResume]);

    const closed = new ClockContext();
    sleep.set("gate", false);
    sleep.attach(closed);
    await closed.close();
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS);
    expect(closed.suspends).toBe(0);
  });
});

describe("the player asleep and awake", () => {
  async function startedPlayer() {
    vi.stubGlobal("AudioContext", ClockContext);
    const player = new RadioPlayer({ fxMode: "off" });
    expect(await player.start()).toBe(true);
    return { player, ctx: ClockContext.made[0]! };
  }
  const frame = new Uint8Array([1, 2, 3]);

  it("sleeps with nothing received, its timer stopped; a transmission wakes it", async () => {
    const { player, ctx } = await startedPlayer();
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS + 40);
    expect([player.sleeping, ctx.state]).toEqual([true, "suspended"]);
    expect(vi.getTimerCount()).toBe(0);
    player.beginTransmission();
    await flush();
    expect([player.sleeping, ctx.state, ctx.resumes]).toEqual([false, "running", 1]);
    // A transmission keeps it awake even while no frame arrives.
    await vi.advanceTimersByTimeAsync(5000);
    expect(player.sleeping).toBe(false);
    player.endTransmission();
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS + 40);
    expect(player.sleeping).toBe(true);
    player.stop();
  });

  it("schedules on the clock as it stands after a long sleep: 20 ms ahead, abutting, and stays awake until played", async () => {
    const { player, ctx } = await startedPlayer();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(player.sleeping).toBe(true);
    const frozen = ctx.currentTime;
    expect(frozen).toBeLessThan(1.2); // the clock stood still while asleep
    player.beginTransmission();
    for (let seq = 0; seq < 10; seq++) {
      player.push(seq, frame, performance.now());
      await vi.advanceTimersByTimeAsync(20);
    }
    player.endTransmission();
    const starts = ctx.started;
    expect(starts.length).toBe(10);
    // The first buffer starts 20 ms after the clock read when it was scheduled, never behind it.
    expect(starts[0]!.when - starts[0]!.at).toBeCloseTo(0.02, 6);
    for (let i = 1; i < starts.length; i++) expect(starts[i]!.when).toBeCloseTo(starts[i - 1]!.when + 0.02, 9);
    expect(starts.every((s) => s.when >= s.at)).toBe(true);
    // Awake until the last buffer has played, then asleep after the grace period.
    const lastEnd = starts.at(-1)!.when + 0.02;
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS - 100);
    expect(player.sleeping).toBe(false);
    await vi.advanceTimersByTimeAsync(Math.ceil((lastEnd - ctx.currentTime) * 1000) + SLEEP_GRACE_MS + 40);
    expect(player.sleeping).toBe(true);
    expect(ctx.currentTime).toBeGreaterThanOrEqual(lastEnd);
    player.stop();
  });

  it("a gesture's resume of a sleeping player lets it fall asleep again", async () => {
    const { player, ctx } = await startedPlayer();
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS + 40);
    player.resume();
    await flush();
    expect(ctx.state).toBe("running");
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS + 40);
    expect([player.sleeping, ctx.state]).toEqual([true, "suspended"]);
    player.stop();
  });

  it("a frame without a transmission's start wakes it too", async () => {
    const { player, ctx } = await startedPlayer();
    await vi.advanceTimersByTimeAsync(SLEEP_GRACE_MS + 40);
    player.push(0, frame, performance.now());
    await vi.advanceTimersByTimeAsync(100);
    expect([player.sleeping, ctx.state, ctx.started.length]).toEqual([false, "running", 1]);
    player.stop();
  });
});

describe("the capture graph asleep and awake", () => {
  // The microphone's track; each copy the capture takes of it is kept in `copies`.
  const copies: { stop: ReturnType<typeof vi.fn> }[] = [];
  const track = () => ({
    getSettings: () => ({}),
    stop: vi.fn(),
    clone() {
      const copy = { stop: vi.fn() };
      copies.push(copy);
      return copy;
    },
    addEventListener() {},
    removeEventListener() {},
  });
  class Node {
    static posted: unknown[] = [];
    port = { postMessage: (m: unknown) => Node.posted.push(m), onmessage: null };
    onprocessorerror = null;
    disconnect() {}
  }

  async function running() {
    const tracks = [track()];
    copies.length = 0;
    vi.stubGlobal("AudioContext", ClockContext);
    vi.stubGlobal("AudioWorkletNode", Node);
    vi.stubGlobal("MediaStream", class {});
    vi.stubGlobal("WebAssembly", {});
    vi.stubGlobal("navigator", {
      mediaDevices: { getUserMedia: async () => ({ getAudioTracks: () => tracks, getTracks: () => tracks }) },
    });
    const lost: unknown[] = [];
    const capture = new MicCapture({ onFrame: () => {}, onMicLost: (r) => lost.push(r) });
    expect(await capture.start()).toMatchObject({ supported: true });
    return { capture, ctx: ClockContext.made[0]!, lost, tracks };
  }

  it("sleeps with the gate closed and the microphone open; a talk press wakes it before the grant", async () => {
    const { capture, ctx, tracks } = await running();
    await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS);
    expect([capture.sleeping, ctx.state]).toEqual([true, "suspended"]);
    expect(tracks[0]!.stop).not.toHaveBeenCalled();
    // Asleep, the source's copy of the track is ended, so no queue of its own fills meanwhile;
    // the wake feeds a new source from a new copy.
    expect(copies.map((c) => c.stop.mock.calls.length)).toEqual([1]);
    capture.wakeForTalk();
    await flush();
    expect(ctx.state).toBe("running");
    expect(copies.map((c) => c.stop.mock.calls.length)).toEqual([1, 0]);
    capture.setTransmitting(true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(capture.sleeping).toBe(false);
    capture.setTransmitting(false);
    await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS);
    expect([capture.sleeping, ctx.state, ctx.resumes]).toEqual([true, "suspended", 1]);
    // A press that never reaches the air (refused floor) lets it sleep again once the gate closes.
    capture.wakeForTalk();
    capture.setTransmitting(false);
    await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS);
    expect(capture.sleeping).toBe(true);
    capture.stop();
  });

  it("a wake that fails loses the microphone with the resume's reason", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const { capture, ctx, lost } = await running();
      await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS);
      ctx.failResume = Object.assign(new Error("denied"), { name: "NotAllowedError" });
      capture.wakeForTalk();
      await flush();
      expect(lost).toEqual([
        { supported: false, code: "E13", detail: "the audio context could not be resumed (NotAllowedError: denied)" },
      ]);
    } finally {
      error.mockRestore();
    }
  });
});
