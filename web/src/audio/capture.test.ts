import {
  checkAudioSupport,
  CAPTURE_SLEEP_GRACE_MS,
  CLOCK_READINGS_MS,
  classifyMediaError,
  debounce,
  isRecoverableMicError,
  MicCapture,
  recoveryTrigger,
  SOURCE_HEAD_MS,
  startCapture,
  watchMicRecovery,
  type CaptureResult,
} from "./capture";

vi.mock("./opus", async (original) =>
  (await import("./opusStandIn")).opusStandIn(await original<typeof import("./opus")>()),
);

const named = (name: string, message: string) => Object.assign(new Error(message), { name });

// A running audio context whose worklet loads at once, and a worklet node that does nothing.
class RunningContext extends EventTarget {
  state = "running";
  audioWorklet = { addModule: () => Promise.resolve() };
  close() {
    this.state = "closed";
    return Promise.resolve();
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
}
class Node {
  port = { postMessage() {}, onmessage: null };
  onprocessorerror = null;
  disconnect() {}
}

describe("classifyMediaError", () => {
  it.each([
    ["NotAllowedError", "E12"],
    ["SecurityError", "E12"],
    ["PermissionDeniedError", "E12"],
    ["NotFoundError", "E13"],
    ["OverconstrainedError", "E13"],
    ["DevicesNotFoundError", "E13"],
    ["NotReadableError", "E14"],
    ["AbortError", "E14"],
    ["TrackStartError", "E14"],
    ["TypeError", "E19"],
  ])("%s is %s", (name, code) => {
    expect(classifyMediaError(named(name, "denied"))).toEqual({ code, detail: `${name}: denied` });
  });

  it("gives the message alone without a name, and the value as text for a non-error", () => {
    expect(classifyMediaError(named("", "no name"))).toEqual({ code: "E19", detail: "no name" });
    expect(classifyMediaError("just text")).toEqual({ code: "E19", detail: "just text" });
    expect(classifyMediaError(undefined)).toEqual({ code: "E19", detail: "undefined" });
    const dom = new DOMException("Permission denied", "NotAllowedError");
    expect(classifyMediaError(dom)).toEqual({ code: "E12", detail: "NotAllowedError: Permission denied" });
  });
});

describe("recovery rules", () => {
  it.each([
    ["E10", null, false],
    ["E11", null, false],
    ["E12", "permission", true],
    ["E13", "device", true],
    ["E14", "device", true],
    ["E15", "device", true],
    ["E19", "manual", true],
  ])("%s: trigger %s, recoverable %s", (code, trigger, recoverable) => {
    expect(recoveryTrigger(code)).toBe(trigger);
    expect(isRecoverableMicError(code)).toBe(recoverable);
  });
});

describe("pre-flight and start in a page without audio worklets", () => {
  it("reports E10 before any microphone request, and logs it once per start", async () => {
    expect(typeof AudioWorkletNode).toBe("undefined");
    expect(await checkAudioSupport()).toEqual({
      supported: false,
      code: "E10",
      detail: "AudioWorklet is unavailable",
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const getUserMedia = vi.fn();
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
    try {
      const capture = new MicCapture({ onFrame: () => {} });
      expect(await capture.start()).toMatchObject({ code: "E10" });
      expect(getUserMedia).not.toHaveBeenCalled();
      expect(error.mock.calls).toEqual([["[capture] E10: AudioWorklet is unavailable"]]);
    } finally {
      vi.unstubAllGlobals();
      error.mockRestore();
    }
  });

  it("lists inputs in the browser's order, naming unlabelled ones by position among inputs", async () => {
    const devices = [
      { kind: "audioinput", deviceId: "default", label: "Default", groupId: "g" },
      { kind: "videoinput", deviceId: "cam", label: "", groupId: "c" },
      { kind: "audioinput", deviceId: "x", label: "", groupId: "g" },
      { kind: "audiooutput", deviceId: "spk", label: "", groupId: "s" },
      { kind: "audioinput", deviceId: "y", label: "", groupId: "h" },
    ];
    vi.stubGlobal("navigator", { mediaDevices: { enumerateDevices: async () => devices } });
    try {
      expect(await new MicCapture({ onFrame: () => {} }).listInputs()).toEqual([
        { deviceId: "default", label: "Default" },
        { deviceId: "x", label: "INPUT 2" },
        { deviceId: "y", label: "INPUT 3" },
      ]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("startCapture", () => {
  const e12: CaptureResult = { supported: false, code: "E12", detail: "NotAllowedError: denied" };
  const ok: CaptureResult = { supported: true, detail: "capturing", echoCancellation: true };
  const e14: CaptureResult = { supported: false, code: "E14", detail: "NotReadableError: busy" };

  it.each([
    ["success: no reset", [ok], 0, ok],
    ["E14: returned as it is", [e14], 0, e14],
    ["E12: one reset, then the second start's result", [e12, ok], 1, ok],
    ["E12 twice: returned unchanged after one reset", [e12, e12], 1, e12],
  ] as [string, CaptureResult[], number, CaptureResult][])("%s", async (_n, results, resets, expected) => {
    const queue = [...results];
    const capture = { start: vi.fn(async () => queue.shift()!) } as unknown as MicCapture;
    const reset = vi.fn(async () => {
      throw new Error("reset failed"); // ignored
    });
    expect(await startCapture(capture, reset)).toEqual(expected);
    expect(reset).toHaveBeenCalledTimes(resets);
    expect(capture.start).toHaveBeenCalledTimes(results.length);
  });
});

describe("watchMicRecovery", () => {
  function fakeNavigator(query: () => Promise<PermissionStatus>) {
    const mediaDevices = new EventTarget();
    return { nav: { mediaDevices, permissions: { query } } as unknown as Navigator, mediaDevices };
  }
  const status = () => Object.assign(new EventTarget(), { state: "prompt" }) as unknown as PermissionStatus & { state: string };

  it("reports device changes and a granted microphone until unsubscribed", async () => {
    const perm = status();
    const { nav, mediaDevices } = fakeNavigator(async () => perm);
    const triggers: string[] = [];
    const off = watchMicRecovery(nav, (t) => triggers.push(t));
    await Promise.resolve();
    await Promise.resolve();
    mediaDevices.dispatchEvent(new Event("devicechange"));
    perm.state = "denied";
    perm.dispatchEvent(new Event("change"));
    perm.state = "granted";
    perm.dispatchEvent(new Event("change"));
    expect(triggers).toEqual(["device", "permission"]);
    off();
    mediaDevices.dispatchEvent(new Event("devicechange"));
    perm.dispatchEvent(new Event("change"));
    expect(triggers).toEqual(["device", "permission"]);
  });

  it("does not subscribe when unsubscribed before the query answers, and ignores a failed query", async () => {
    const perm = status();
    let answer!: (s: PermissionStatus) => void;
    const { nav } = fakeNavigator(() => new Promise((r) => (answer = r)));
    const triggers: string[] = [];
    watchMicRecovery(nav, (t) => triggers.push(t))();
    answer(perm);
    await Promise.resolve();
    perm.state = "granted";
    perm.dispatchEvent(new Event("change"));
    expect(triggers).toEqual([]);
    const failing = fakeNavigator(() => Promise.reject(new TypeError("unknown permission")));
    const off = watchMicRecovery(failing.nav, (t) => triggers.push(t));
    await Promise.resolve();
    failing.mediaDevices.dispatchEvent(new Event("devicechange"));
    expect(triggers).toEqual(["device"]);
    off();
  });

  it("copes with a navigator without media devices or permissions", () => {
    const off = watchMicRecovery({} as Navigator, () => {});
    expect(off).not.toThrow();
  });
});

describe("debounce", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs once per quiet spell, and not at all when cancelled", () => {
    const fn = vi.fn();
    const d = debounce(fn, 750);
    d.call();
    vi.advanceTimersByTime(700);
    d.call();
    vi.advanceTimersByTime(749);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    d.call();
    d.cancel();
    vi.advanceTimersByTime(2000);
    expect(fn).toHaveBeenCalledTimes(1);
  });
});

describe("a start overtaken by a device change", () => {
  // An audio context that starts suspended and whose resume and worklet load wait for the test.
  class HeldContext extends RunningContext {
    static made: HeldContext[] = [];
    override state = "suspended";
    resumes: { resolve: () => void; reject: (e: Error) => void }[] = [];
    loads: (() => void)[] = [];
    override audioWorklet = { addModule: () => new Promise<void>((resolve) => this.loads.push(resolve)) };
    constructor() {
      super();
      HeldContext.made.push(this);
    }
    resume() {
      return new Promise<void>((resolve, reject) =>
        this.resumes.push({
          resolve: () => {
            this.state = "running";
            resolve();
          },
          reject,
        }),
      );
    }
  }
  const track = () => ({
    getSettings: () => ({ echoCancellation: true }),
    stop() {},
    clone: () => ({ stop() {} }),
    addEventListener() {},
    removeEventListener() {},
  });
  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };

  it("leaves the newer start running when the older one's resume fails on its closed context", async () => {
    vi.stubGlobal("AudioContext", HeldContext);
    vi.stubGlobal("AudioWorkletNode", Node);
    vi.stubGlobal("MediaStream", class {});
    vi.stubGlobal("navigator", {
      mediaDevices: { getUserMedia: async () => ({ getAudioTracks: () => [track()], getTracks: () => [track()] }) },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const capture = new MicCapture({ onFrame: () => {} });
      const first = capture.start();
      await flush();
      HeldContext.made[0]!.loads[0]!();
      await flush();
      expect(HeldContext.made[0]!.resumes).toHaveLength(1);
      // The device changes while the first start waits on its resume.
      const second = capture.useDevice("usb");
      await flush();
      expect(HeldContext.made).toHaveLength(2);
      HeldContext.made[0]!.resumes[0]!.reject(new Error("InvalidStateError: context closed"));
      expect(await first).toMatchObject({ supported: false, code: "E15" });
      HeldContext.made[1]!.loads[0]!();
      await flush();
      expect(HeldContext.made[1]!.resumes).toHaveLength(1);
      HeldContext.made[1]!.resumes[0]!.resolve();
      expect(await second).toMatchObject({ supported: true, detail: "capturing" });
      expect(capture.deviceId).toBe("usb");
      expect(HeldContext.made[1]!.state).toBe("running");
    } finally {
      vi.unstubAllGlobals();
      error.mockRestore();
      HeldContext.made = [];
    }
  });
});

describe("a constraint the engine refuses", () => {
  const track = {
    getSettings: () => ({ echoCancellation: false }),
    stop() {},
    clone: () => ({ stop() {} }),
    addEventListener() {},
    removeEventListener() {},
  };
  const stream = { getAudioTracks: () => [track], getTracks: () => [track] };
  const refusal = (name: string, constraint?: string) => Object.assign(new Error("Invalid constraint"), { name, constraint });

  it.each([
    ["a format constraint, by name", refusal("OverconstrainedError", "sampleRate"), [stream], "usb", { supported: true }, 2],
    ["a constraint it does not name", refusal("OverconstrainedError", ""), [stream], null, { supported: true }, 2],
    ["the device itself", refusal("OverconstrainedError", "deviceId"), [], "gone", { supported: false, code: "E13" }, 1],
    ["everything: no device at all", refusal("OverconstrainedError", ""), [refusal("OverconstrainedError", "")], null, { supported: false, code: "E13" }, 2],
    ["the permission", refusal("NotAllowedError"), [], null, { supported: false, code: "E12" }, 1],
  ])("refusing %s", async (_name, first, then, device, result, asks) => {
    const answers: unknown[] = [first, ...then];
    const getUserMedia = vi.fn(async (_constraints: MediaStreamConstraints) => {
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer;
    });
    vi.stubGlobal("AudioContext", RunningContext);
    vi.stubGlobal("MediaStream", class {});
    vi.stubGlobal("AudioWorkletNode", Node);
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia } });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const capture = new MicCapture({ onFrame: () => {} });
      expect(await capture.start(device)).toMatchObject(result);
      expect(getUserMedia).toHaveBeenCalledTimes(asks);
      if (asks === 2) {
        // The second ask names the same device and nothing else.
        expect(getUserMedia.mock.calls[1]).toEqual([{ audio: device === null ? true : { deviceId: { exact: device } } }]);
      }
      capture.stop();
    } finally {
      vi.unstubAllGlobals();
      error.mockRestore();
    }
  });
});

describe("the gate of a running capture", () => {
  class Clocked extends RunningContext {
    currentTime = 2;
    sources = 0;
    override createMediaStreamSource() {
      this.sources++;
      return super.createMediaStreamSource();
    }
  }
  class Posting {
    static last: Posting;
    posted: unknown[] = [];
    port = {
      postMessage: (m: unknown) => void this.posted.push(m),
      onmessage: null as ((e: { data: unknown }) => void) | null,
    };
    onprocessorerror = null;
    disconnect() {}
    constructor() {
      Posting.last = this;
    }
  }
  const track = { getSettings: () => ({}), stop() {}, clone: () => ({ stop() {} }), addEventListener() {}, removeEventListener() {} };
  // The page's audio graph stubbed; the context that a start makes, once made.
  const stubGraph = () => {
    const made: { ctx: Clocked | null } = { ctx: null };
    vi.stubGlobal("AudioContext", class extends Clocked {
      constructor() {
        super();
        made.ctx = this;
      }
    });
    vi.stubGlobal("AudioWorkletNode", Posting);
    vi.stubGlobal("MediaStream", class {});
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: async () => ({ getAudioTracks: () => [track], getTracks: () => [track] }) } });
    return made;
  };
  afterEach(() => {
    delete (track as { stats?: unknown }).stats;
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it("closes at the release's moment, hands on the frames said before it, then calls back; a stalled source is logged", async () => {
    vi.useFakeTimers();
    const graph = stubGraph();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const sent: number[] = [];
    const capture = new MicCapture({ onFrame: (seq) => sent.push(seq) });
    expect(await capture.start()).toMatchObject({ supported: true });
    const node = Posting.last;
    const say = (data: unknown) => node.port.onmessage?.({ data });
    expect(node.posted).toEqual([{ fresh: 1 }, { transmitting: false }]);
    // The context's clock keeps time with the page's from 2 s on.
    const began = performance.now();
    Object.defineProperty(graph.ctx!, "currentTime", { get: () => 2 + (performance.now() - began) / 1000 });
    // Wanted, the new source delivers nothing: the log says so.
    capture.wakeForTalk();
    vi.advanceTimersByTime(2000);
    expect(warn).toHaveBeenCalledWith("[capture] the microphone delivered nothing for 2000 ms after its source was made");
    expect(graph.ctx!.sources).toBe(1);

    const now = performance.now();
    capture.setTransmitting(true, now - 50);
    const open = node.posted.at(-1) as { transmitting: boolean; at: number };
    // 50 ms before now, processed by the context after the capture's lag.
    expect(open.transmitting).toBe(true);
    expect(open.at).toBeCloseTo(2 + (now - began - 50 + 60) / 1000, 3);
    say(new Int16Array(960));
    capture.setTransmitting(false, performance.now());
    const done = vi.fn();
    capture.afterClose(done);
    say(new Int16Array(960)); // said before the release: still sent
    expect(done).not.toHaveBeenCalled();
    say({ ended: true });
    expect(done).toHaveBeenCalledTimes(1);
    say(new Int16Array(960)); // after the end: dropped
    expect(sent).toEqual([0, 1]);

    // A close the worklet never answers, its context held up short of the closing moment,
    // counts as done after a second.
    Object.defineProperty(graph.ctx!, "currentTime", { value: graph.ctx!.currentTime, writable: true });
    capture.setTransmitting(true, performance.now());
    capture.setTransmitting(false, performance.now());
    const late = vi.fn();
    capture.afterClose(late);
    vi.advanceTimersByTime(999);
    expect(late).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(late).toHaveBeenCalledTimes(1);

    // Once the context has rendered past the closing moment, the last frames are on their way
    // however late the engine hands them on: the close waits for them, up to five seconds.
    say({ ended: true }); // the close above, answered late
    for (const answered of [true, false]) {
      sent.length = 0;
      capture.setTransmitting(true, performance.now());
      capture.setTransmitting(false, performance.now());
      const { at } = node.posted.at(-1) as { at: number };
      graph.ctx!.currentTime = at + 0.01;
      const passed = vi.fn();
      capture.afterClose(passed);
      vi.advanceTimersByTime(3000);
      expect(passed).not.toHaveBeenCalled();
      if (answered) {
        for (let i = 0; i < 3; i++) say(new Int16Array(960));
        say({ ended: true });
        expect(sent).toEqual([0, 1, 2]);
        expect(passed).toHaveBeenCalledTimes(1);
      } else {
        vi.advanceTimersByTime(2000);
        expect(passed).toHaveBeenCalledTimes(1);
      }
    }
    capture.stop();
  });

  // A capture started on the stubbed graph with the page's clock in the test's hands, and the
  // moment on the context's clock that a gate opened at `at` is posted with (closed again at once).
  const onPageClock = async () => {
    const graph = stubGraph();
    const clock = { page: 10_000 };
    vi.spyOn(performance, "now").mockImplementation(() => clock.page);
    const capture = new MicCapture({ onFrame: () => {} });
    await capture.start();
    const node = Posting.last;
    const opened = (at: number) => {
      capture.setTransmitting(true, at);
      const open = node.posted.at(-1) as { at: number };
      capture.setTransmitting(false);
      return open.at;
    };
    return { ctx: graph.ctx!, clock, capture, node, opened };
  };

  it("maps a press by the truest reading of the last second, and follows a context's clock that slipped for good", async () => {
    vi.useFakeTimers();
    const { ctx, clock, capture, node, opened } = await onPageClock();
    // The context keeps time (`behind` ms later than page 10 s = context 2 s) for `ms` of the
    // page's clock, or stands still (`behind` null), while the capture reads the clocks; with
    // `frames`, a frame comes through every 20 ms.
    const pass = (ms: number, behind: number | null, frames = false) => {
      for (let t = 0; t < ms; t += 20) {
        clock.page += 20;
        if (behind !== null) ctx.currentTime = (clock.page - 8_000 - behind) / 1000;
        if (frames) node.port.onmessage?.({ data: new Int16Array(960) });
        vi.advanceTimersByTime(20);
      }
    };
    const mapped = (offset: number) => (clock.page + 60 - offset) / 1000;
    // A transmission, then 2 s of quiet.
    capture.setTransmitting(true, clock.page);
    pass(1_000, 0, true);
    capture.setTransmitting(false);
    node.port.onmessage?.({ data: { ended: true } });
    pass(2_000, 0);
    // Its render thread held up for 250 ms: a press then is mapped by the readings before.
    pass(250, null);
    expect(opened(clock.page)).toBeCloseTo(mapped(8_000), 3);
    // It never made that up: once the readings before are older than those kept, a press is
    // mapped by where the context's clock stands now, not 250 ms into what is still to come.
    pass(CLOCK_READINGS_MS + 100, 250);
    expect(opened(clock.page)).toBeCloseTo(mapped(8_250), 3);
    capture.stop();
  });

  it.each([
    ["fallen 300 ms behind (its render thread held up)", { latency: 10 }, -300],
    ["gained 20 ms (its output getting going after a wake)", { latency: 10 }, 20],
    ["fallen 300 ms behind, in an engine that reports no lag, the source not yet sounded", undefined, -300],
  ])("closes a transmission as long after its open as the talk key was held, the context's clock having %s", async (_name, stats, gainedMs) => {
    Object.assign(track, { stats });
    const { ctx, clock, capture, node } = await onPageClock();
    capture.setTransmitting(true, clock.page);
    const open = node.posted.at(-1) as { at: number };
    // Held 4 s, the clocks read as each frame comes through, while the context's clock draws
    // evenly ahead of the page's or falls behind it.
    for (let t = 0; t < 4_000; t += 20) {
      clock.page += 20;
      ctx.currentTime += (20 + gainedMs / 200) / 1000;
      node.port.onmessage?.({ data: new Int16Array(960) });
    }
    capture.setTransmitting(false, clock.page);
    const close = node.posted.at(-1) as { transmitting: boolean; at: number };
    expect(close.transmitting).toBe(false);
    expect(close.at - open.at).toBeCloseTo(4, 4);
    capture.stop();
  });

  // A transmission of one second on the stubbed graph, closed at its release's moment, and what
  // the graph does once the worklet has sent its last frame.
  const transmitOnce = (ctx: Clocked, clock: { page: number }, capture: MicCapture, node: Posting, beforeEnd = () => {}) => {
    const say = (data: unknown) => node.port.onmessage?.({ data });
    capture.setTransmitting(true, clock.page);
    clock.page += 1_000;
    ctx.currentTime += 1;
    say(new Int16Array(960));
    capture.setTransmitting(false, clock.page);
    beforeEnd();
    const sources = ctx.sources;
    const posted = node.posted.length;
    say({ ended: true });
    return { renewed: ctx.sources - sources, posted: node.posted.slice(posted) };
  };

  it("gives the awake graph a new source once a close is done, and starts the next press no earlier than it", async () => {
    const { ctx, clock, capture, node, opened } = await onPageClock();
    expect(transmitOnce(ctx, clock, capture, node)).toEqual({ renewed: 1, posted: [{ fresh: 2 }] });
    // Page 11 s is context 3 s, where the new source came in: a press mapped before it starts
    // there, one after it after the lag.
    expect(opened(clock.page - 500)).toBeCloseTo(3, 3);
    clock.page += 2_000;
    ctx.currentTime += 2;
    expect(opened(clock.page)).toBeCloseTo((clock.page + 60 - 8_000) / 1000, 3);
    capture.stop();
  });

  it.each([
    ["the transmission's end after its release", true],
    ["a press refused the floor", false],
  ])("leaves the worklet and the source alone when the closed gate is closed again: %s", async (_name, granted) => {
    const { ctx, clock, capture, node } = await onPageClock();
    // The worklet answers every close posted to it.
    const close = (at?: number) => {
      const posted = node.posted.length;
      capture.setTransmitting(false, at);
      for (const m of node.posted.slice(posted)) {
        if ((m as { transmitting?: boolean }).transmitting === false) node.port.onmessage?.({ data: { ended: true } });
      }
    };
    if (granted) {
      capture.setTransmitting(true, clock.page);
      clock.page += 1_000;
      ctx.currentTime += 1;
      close(clock.page);
    } else {
      capture.wakeForTalk();
    }
    const sources = ctx.sources;
    const posted = node.posted.length;
    close();
    expect({ renewed: ctx.sources - sources, posted: node.posted.slice(posted) }).toEqual({ renewed: 0, posted: [] });
    capture.stop();
  });

  it("maps a press from the current source's first sound where the engine reports no lag, however the context's clock slipped since", async () => {
    const { ctx, clock, capture, node, opened } = await onPageClock();
    const say = (data: unknown) => node.port.onmessage?.({ data });
    // The source made at the start (page 10 s, the context running) first sounds at context
    // 2.05 s: what was taken in at page 10.5 s comes through 500 ms after the sound taken in
    // SOURCE_HEAD_MS before the source was made, whatever the clocks read meanwhile (the
    // context held up for 200 ms).
    say({ live: true, source: 1, frame: 2.05 * 48000 });
    const beforeHoldUp = clock.page - ctx.currentTime * 1000;
    clock.page += 600;
    ctx.currentTime += 0.4;
    expect(opened(10_500)).toBeCloseTo(2.05 + (500 + SOURCE_HEAD_MS.running) / 1000, 4);
    // Nothing before the first sound.
    expect(opened(9_000)).toBeCloseTo(2.05, 4);

    // Once those closes are answered the graph has a new source (made at page 10.6 s): a late
    // note of the one before says nothing of it, and until it sounds the clocks' offset maps a
    // press (by the truest reading of the last second, the one before the hold-up).
    say({ ended: true });
    say({ ended: true });
    expect(node.posted.at(-1)).toEqual({ fresh: 2 });
    say({ live: true, source: 1, frame: 2.05 * 48000 });
    expect(opened(clock.page + 100)).toBeCloseTo((clock.page + 100 + 60 - beforeHoldUp) / 1000, 4);
    say({ live: true, source: 2, frame: 2.45 * 48000 });
    expect(opened(clock.page + 100)).toBeCloseTo(2.45 + (100 + SOURCE_HEAD_MS.running) / 1000, 4);

    // An engine that reports its input lag is mapped by it, and by the truest reading of the
    // last second (the one before the hold-up).
    Object.assign(track, { stats: { latency: 10 } });
    expect(opened(clock.page + 100)).toBeCloseTo((clock.page + 100 + 10 + 32 - beforeHoldUp) / 1000, 4);
    capture.stop();
  });

  it.each([
    ["soon after it began is counted from", 2.05, 2.05 + (500 + SOURCE_HEAD_MS.running) / 1000],
    ["long after it began (its stream still starting) leaves the clocks to map", 2.5, (10_500 + 60 - 8_000) / 1000],
  ])("a source's first sound that came %s", async (_name, sounded, moment) => {
    // The source made at page 10 s, where the context stood at 2 s.
    const { capture, node, opened } = await onPageClock();
    node.port.onmessage?.({ data: { live: true, source: 1, frame: sounded * 48000 } });
    expect(opened(10_500)).toBeCloseTo(moment, 4);
    capture.stop();
  });

  it.each([
    ["a press waiting for the floor", (capture: MicCapture) => capture.wakeForTalk()],
    ["an engine that reports its input latency", () => Object.assign(track, { stats: { latency: 10 } })],
  ])("keeps the source when a close is done with %s", async (_name, meanwhile) => {
    const { ctx, clock, capture, node } = await onPageClock();
    expect(transmitOnce(ctx, clock, capture, node, () => meanwhile(capture))).toEqual({ renewed: 0, posted: [] });
    capture.stop();
  });

  it.each([
    ["waiting for the floor, released", false, true, { sleeping: true, sent: [] }],
    ["waiting for the floor, still held", false, false, { sleeping: false, sent: [] }],
    ["on the air, released", true, true, { sleeping: true, sent: [] }],
    ["on the air, still held", true, false, { sleeping: false, sent: [0] }],
  ])("a press %s across a lost context and the capture's new start", async (_name, granted, released, after) => {
    vi.useFakeTimers();
    const graph = stubGraph();
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const sent: number[] = [];
    const capture = new MicCapture({ onFrame: (seq) => sent.push(seq) });
    await capture.start();
    capture.wakeForTalk();
    if (granted) capture.setTransmitting(true, performance.now());
    const lost = graph.ctx!;
    lost.state = "interrupted";
    lost.dispatchEvent(new Event("statechange"));
    if (released) capture.setTransmitting(false, performance.now());
    await capture.start();
    const ctx = graph.ctx! as Clocked & { suspend(): Promise<void> };
    expect(ctx).not.toBe(lost);
    ctx.suspend = async () => void (ctx.state = "suspended");
    await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS + 1);
    Posting.last.port.onmessage?.({ data: new Int16Array(960) });
    expect({ sleeping: capture.sleeping, sent }).toEqual(after);
    capture.stop();
  });

  it.each([
    ["reports its capture's latency", { latency: 10 }, 1],
    ["reports nothing of it", undefined, 0],
  ])("gives a press on an awake graph a new source where the engine %s, but none while the gate is open", async (_name, stats, renewed) => {
    Object.assign(track, { stats });
    const { ctx, capture, node } = await onPageClock();
    const sources = ctx.sources;
    const posted = node.posted.length;
    capture.wakeForTalk();
    expect(ctx.sources - sources).toBe(renewed);
    expect(node.posted.slice(posted)).toEqual(renewed ? [{ fresh: expect.any(Number) }] : []);
    capture.setTransmitting(true, performance.now());
    capture.wakeForTalk();
    expect(ctx.sources - sources).toBe(renewed);
    capture.stop();
  });

  it("opens a press granted before the woken context runs from the press's moment once it runs, where the engine reports its latency", async () => {
    vi.useFakeTimers();
    Object.assign(track, { stats: { latency: 10 } });
    const { ctx, clock, capture, node } = await onPageClock();
    const sleepy = ctx as typeof ctx & { suspend(): Promise<void>; resume(): Promise<void> };
    sleepy.suspend = async () => void (ctx.state = "suspended");
    sleepy.resume = () => Promise.resolve().then(() => void (ctx.state = "running"));
    const opens = () => node.posted.filter((m) => (m as { transmitting?: boolean }).transmitting === true);
    const press = async () => {
      await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS + 1);
      expect(capture.sleeping).toBe(true);
      clock.page += 1_000;
      const at = clock.page;
      capture.wakeForTalk();
      capture.setTransmitting(true, at);
      return at;
    };
    // Asleep, the context's clock stops at 2 s; the press is granted before the woken context runs.
    const at = await press();
    expect(opens()).toEqual([]);
    // It runs 30 ms after the press, its clock 20 ms on: what was said at the press comes
    // through the lag later (the engine's 10 ms and the young source's queue).
    await vi.advanceTimersByTimeAsync(0);
    clock.page = at + 30;
    ctx.currentTime = 2.02;
    ctx.dispatchEvent(new Event("statechange"));
    expect(opens()).toEqual([{ transmitting: true, at: expect.closeTo(2.02 + (10 + 32 - 30) / 1000, 6) }]);
    capture.setTransmitting(false, clock.page);
    node.port.onmessage?.({ data: { ended: true } });
    // Released before the woken context ran: nothing was opened, and the close is done at once.
    await press();
    capture.setTransmitting(false, clock.page);
    expect(opens()).toHaveLength(1);
    expect(node.posted.at(-1)).toEqual({ transmitting: false });
    const done = vi.fn();
    capture.afterClose(done);
    expect(done).toHaveBeenCalledTimes(1);
    capture.stop();
  });

  it.each([
    ["from its first sound, once it sounds", 2.06, 2.06 + SOURCE_HEAD_MS.woken / 1000],
    ["by the clocks, once it is late to sound", null, 2 + 0.06],
  ])("opens a press that woke the context with a new source %s, where the engine reports no lag", async (_name, sounded, moment) => {
    vi.useFakeTimers();
    const { ctx, clock, capture, node } = await onPageClock();
    const sleepy = ctx as typeof ctx & { suspend(): Promise<void>; resume(): Promise<void> };
    sleepy.suspend = async () => void (ctx.state = "suspended");
    sleepy.resume = () => Promise.resolve().then(() => void (ctx.state = "running"));
    const opens = () => node.posted.filter((m) => (m as { transmitting?: boolean }).transmitting === true);
    // Asleep, the context's clock stops at 2 s; the press wakes it with a new source.
    await vi.advanceTimersByTimeAsync(CAPTURE_SLEEP_GRACE_MS + 1);
    expect(capture.sleeping).toBe(true);
    clock.page += 1_000;
    const press = clock.page;
    capture.wakeForTalk();
    const source = (node.posted.at(-1) as { fresh: number }).fresh;
    // Granted 50 ms after the press, the context running, the source not yet sounding: no open.
    await vi.advanceTimersByTimeAsync(0);
    clock.page = press + 50;
    ctx.currentTime = 2.04;
    capture.setTransmitting(true, press);
    await vi.advanceTimersByTimeAsync(100);
    expect(opens()).toEqual([]);
    // 310 ms after the press the context stands at 2.31 s (the press at 2 s on its clock), the
    // source sounding at `sounded` or not at all: what was said at the press comes through the
    // woken source's head after its first sound, or the capture's lag after the press.
    clock.page = press + 310;
    ctx.currentTime = 2.31;
    if (sounded !== null) node.port.onmessage?.({ data: { live: true, source, frame: sounded * 48000 } });
    await vi.advanceTimersByTimeAsync(100);
    expect(opens()).toEqual([{ transmitting: true, at: expect.closeTo(moment, 4) }]);
    capture.stop();
  });
});
