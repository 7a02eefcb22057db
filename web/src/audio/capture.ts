// The microphone as numbered Opus packets: one capture graph kept open for the radio's whole run,
// framed and gated on the audio thread by the "pcm-capture" worklet, encoded on the main thread.
// While the gate is closed the graph's context sleeps; the stream stays open, and a talk press
// wakes the context (with a fresh source of the stream) while the floor is still being asked for.
import { AudioSleep } from "./audioSleep";
import { CAPTURE_CODES, type CaptureCode } from "./captureCodes";
import { FRAME_SAMPLES, loadOpus, OpusEncoder, SAMPLE_RATE } from "./opus";

export type { CaptureCode } from "./captureCodes";

export interface CaptureResult {
  supported: boolean;
  code?: CaptureCode;
  detail: string;
  echoCancellation?: boolean;
}

export interface AudioInput {
  deviceId: string;
  label: string;
}

export interface MicCaptureOptions {
  bitrate?: number;
  onFrame: (seq: number, packet: Uint8Array) => void;
  onError?: (error: unknown) => void;
  onMicLost?: (result: CaptureResult) => void;
}

export type RecoveryTrigger = "permission" | "device" | "manual";

export const WORKLET_URL = "/pcm-capture-worklet.js";
const TRACK_ENDED = "the microphone track ended (unplugged, revoked or taken by another app)";

/** "<name>: <message>" for an error with a name, its message alone without one, else the value as text. */
export function errorText(error: unknown): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    const msg = String(message);
    return typeof name === "string" && name !== "" ? `${name}: ${msg}` : msg;
  }
  return String(error);
}

const failure = (code: CaptureCode, detail: string): CaptureResult => ({
  supported: false,
  code,
  detail,
});

function logFailure(result: CaptureResult): CaptureResult {
  console.error(`[capture] ${result.code ?? CAPTURE_CODES.other}: ${result.detail}`);
  return result;
}

export async function checkAudioSupport(): Promise<CaptureResult> {
  if (typeof AudioWorkletNode === "undefined") return failure(CAPTURE_CODES.unsupported, "AudioWorklet is unavailable");
  if (typeof WebAssembly === "undefined") return failure(CAPTURE_CODES.unsupported, "WebAssembly is unavailable");
  if (typeof navigator === "undefined" || typeof navigator.mediaDevices?.getUserMedia !== "function") {
    return failure(CAPTURE_CODES.unsupported, "getUserMedia is unavailable");
  }
  try {
    await loadOpus();
  } catch (error) {
    const text =
      typeof error === "object" && error !== null && "message" in error
        ? `${(error as Error).name}: ${(error as Error).message}`
        : String(error);
    return failure(CAPTURE_CODES.noCodec, `libopus failed to load: ${text}`);
  }
  return { supported: true, detail: "opus + AudioWorklet available" };
}

const MEDIA_ERROR_CODES: Record<string, CaptureCode> = {
  NotAllowedError: CAPTURE_CODES.denied,
  SecurityError: CAPTURE_CODES.denied,
  PermissionDeniedError: CAPTURE_CODES.denied,
  NotFoundError: CAPTURE_CODES.noMic,
  OverconstrainedError: CAPTURE_CODES.noMic,
  DevicesNotFoundError: CAPTURE_CODES.noMic,
  NotReadableError: CAPTURE_CODES.micBusy,
  AbortError: CAPTURE_CODES.micBusy,
  TrackStartError: CAPTURE_CODES.micBusy,
};

/** The screen code of a failed microphone request, by the error's name. */
export function classifyMediaError(error: unknown): { code: CaptureCode; detail: string } {
  const name =
    typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined;
  const code = (typeof name === "string" && MEDIA_ERROR_CODES[name]) || CAPTURE_CODES.other;
  return { code, detail: errorText(error) };
}

/** Audio inputs in the browser's order; a missing label becomes "INPUT <n>" among audio inputs. */
export async function enumerateAudioInputs(): Promise<(AudioInput & { groupId: string })[]> {
  const devices = await navigator.mediaDevices.enumerateDevices();
  return devices
    .filter((d) => d.kind === "audioinput")
    .map((d, i) => ({ deviceId: d.deviceId, label: d.label || `INPUT ${i + 1}`, groupId: d.groupId }));
}

export function openRawProbe(deviceId: string): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({
    audio: {
      deviceId: { exact: deviceId },
      echoCancellation: false,
      noiseSuppression: false,
      autoGainControl: false,
    },
  });
}

function captureConstraints(deviceId: string | null): MediaTrackConstraints {
  const c: MediaTrackConstraints = {
    echoCancellation: true,
    noiseSuppression: true,
    autoGainControl: true,
    channelCount: 1,
    sampleRate: SAMPLE_RATE,
  };
  if (deviceId !== null) c.deviceId = { exact: deviceId };
  return c;
}

/**
 * How long the graph stays awake after a transmission or a talk press. A running graph costs
 * the web view a share of a core, and a woken one delivers the microphone only after the
 * engine has set up its output stream again (WebKit holds the render quanta back for its
 * sink's latency), so a reply soon after the last words keeps its start, and only a press after
 * a longer silence pays for the wake.
 */
export const CAPTURE_SLEEP_GRACE_MS = 10000;

/**
 * How far back readings of the two clocks count. A context whose render thread was held up
 * longer than the device waits for it loses that time for good (its clock slips behind the
 * page's, and the engine drops what the microphone took in meanwhile once its source's queue is
 * full), so a reading older than this may no longer hold; one within it that saw the context
 * furthest ahead is the truest.
 */
export const CLOCK_READINGS_MS = 1000;

/** How often the two clocks are read while the graph is awake, so a press finds fresh readings. */
export const CLOCK_READING_EVERY_MS = 100;

/**
 * The longest a closed gate waits for the worklet's last frames before the close counts as done,
 * counted again while the context has rendered past the closing moment (see CLOSE_TRANSIT_MS).
 */
export const CLOSE_LIMIT_MS = 1000;

/**
 * How long a close waits at most once the context has rendered past its moment: the worklet
 * has posted the last frames by then, and the engine may hand them on late and all at once
 * (WebKitGTK on busy cores, well over a second).
 */
export const CLOSE_TRANSIT_MS = 5000;

/**
 * How long a new source may take to deliver its first sound before its stall is logged: well
 * past the time a new source takes to sound on a busy machine (making it again there only
 * starts the wait anew).
 */
export const SOURCE_STALL_MS = 2000;

// The capture's input lag beyond what the engine reports of it (Chromium reports its capture's
// and not its source's queue before the context), and the whole lag where the engine reports
// nothing (WebKitGTK), each the middle of what this capture shows against a recording of the
// microphone, and each of a young source, as every press meets one (renewForPress, renewSource);
// the latter only until the current source has sounded (SOURCE_HEAD_MS). An old source in
// Chromium shows anything from that to some 100 ms more (renewForPress).
const REPORTED_QUEUE_MS = 32;
const UNREPORTED_LAG_MS = 60;

// Where the engine reports nothing (WebKitGTK), a new stream source starts with what the
// microphone took in shortly before the source was made, and from then on keeps all it is given,
// handing it out in order, one render quantum at a time, however long its context takes to run
// or is held up: so the sample taken in at a page moment is the one that many samples after the
// source's first sound. This is how far before its making that first sound was taken in (ms),
// the middle of what this capture shows against a recording of the microphone, for a source made
// while its context runs and for one made as it wakes (each strays some 20 ms either way).
export const SOURCE_HEAD_MS = { running: 58, woken: 44 };

/** How long after a new source began on the context's clock its first sound may come for that. */
export const SOURCE_PROMPT_MS = 300;

const resumeFailure = (error: unknown) => `the audio context could not be resumed (${errorText(error)})`;

// An engine may refuse a constraint it cannot meet with OverconstrainedError naming it (WebKit
// names none when there is no device at all). The voice processing and the format are wishes,
// the device is not: a refusal of anything but the device asks once more for the device alone.
async function openCaptureStream(deviceId: string | null): Promise<MediaStream> {
  try {
    return await navigator.mediaDevices.getUserMedia({ audio: captureConstraints(deviceId) });
  } catch (error) {
    const refused = error as { name?: unknown; constraint?: unknown } | null;
    if (refused?.name !== "OverconstrainedError" || refused.constraint === "deviceId") throw error;
    return navigator.mediaDevices.getUserMedia({ audio: deviceId === null ? true : { deviceId: { exact: deviceId } } });
  }
}

// Raised by a build that a stop or a device change overtook; that one has torn everything down.
class Superseded extends Error {}

export class MicCapture {
  private readonly opts: Required<Pick<MicCaptureOptions, "bitrate" | "onFrame">> & MicCaptureOptions;
  private stream: MediaStream | null = null;
  private ctx: AudioContext | null = null;
  private node: AudioWorkletNode | null = null;
  private source: MediaStreamAudioSourceNode | null = null;
  private feed: MediaStreamTrack | null = null;
  private encoder: OpusEncoder | null = null;
  private transmitting = false;
  private seq = 0;
  private currentDeviceId: string | null = null;
  private graphId = 0;
  private detachWatch: (() => void) | null = null;
  // How many sources have been made (the current one's number), when on the page's clock the
  // first sound that the current one delivers was taken in (SOURCE_HEAD_MS), and where on the
  // context's clock (seconds) that sound came through (null until it has).
  private sources = 0;
  private sourceHeadAt: number | null = null;
  private firstSound: number | null = null;
  // The current source was made as its context woke (not while it ran).
  private sourceWoke = false;
  // When on the page's clock the context last woke.
  private wokeAt: number | null = null;
  // Where the context's clock stood when the current source was made (seconds): it holds nothing
  // taken in before.
  private sourceFrom: number | null = null;
  // Readings of the page's clock less the context's (ms) since the context woke, each lower than
  // the ones after it.
  private clockReadings: { at: number; offset: number }[] = [];
  private stallTimer: ReturnType<typeof setTimeout> | null = null;
  private readingTimer: ReturnType<typeof setInterval> | null = null;
  // The press's moment (page's clock) of an open that waits for the woken context to run.
  private openAt: number | null = null;
  // The press's moment (page's clock) of the open now sending and where the clocks put it on the
  // context's (seconds): the transmission's close is counted on from there.
  private opened: { at: number; moment: number } | null = null;
  // Closes posted to the worklet and not yet answered, and the close whose frames still go out.
  private closesInFlight = 0;
  // The close's moment is on the context's clock (seconds); `since` on the page's.
  private closing: { done: () => void; timer: ReturnType<typeof setTimeout>; moment: number; since: number } | null =
    null;
  private readonly sleep = new AudioSleep({
    graceMs: CAPTURE_SLEEP_GRACE_MS,
    onWake: () => {
      this.clockReadings = [];
      this.wokeAt = this.ctx ? performance.now() : null;
      this.freshSource();
      this.readClocks(true);
    },
    onSleep: () => {
      this.readClocks(false);
      this.clockReadings = [];
      this.releaseSource();
    },
    onWakeError: (error) => this.lose(this.graphId, resumeFailure(error)),
  });

  constructor(opts: MicCaptureOptions) {
    this.opts = { bitrate: 24000, ...opts };
  }

  /** The graph's context is asleep (the gate is closed and no talk press is waiting). */
  get sleeping(): boolean {
    return this.sleep.sleeping;
  }

  /**
   * A talk press: wakes the graph now, so that it runs by the time the floor is granted. Held
   * until the gate closes.
   */
  wakeForTalk(): void {
    this.finishClose();
    const awake = !this.sleep.sleeping;
    this.sleep.set("talk", true);
    if (awake) this.renewForPress();
  }

  get isTransmitting(): boolean {
    return this.transmitting;
  }

  get deviceId(): string | null {
    return this.currentDeviceId;
  }

  async listInputs(): Promise<AudioInput[]> {
    try {
      return (await enumerateAudioInputs()).map(({ deviceId, label }) => ({ deviceId, label }));
    } catch {
      return [];
    }
  }

  async start(deviceId?: string | null): Promise<CaptureResult> {
    const before = this.graphId; // a stop or device change from here on supersedes this start
    const support = await checkAudioSupport();
    if (!support.supported) return logFailure(support);
    let stream: MediaStream;
    try {
      stream = await openCaptureStream(deviceId ?? null);
    } catch (error) {
      const { code, detail } = classifyMediaError(error);
      return logFailure(failure(code, detail));
    }
    if (this.graphId !== before) {
      // Stopped while the device was opening: give the device back.
      stream.getTracks().forEach((t) => t.stop());
      return logFailure(failure(CAPTURE_CODES.graphFailed, "the capture was stopped while starting"));
    }
    this.stream = stream;
    const track = stream.getAudioTracks()[0];
    // Started on the default, it names the microphone that the default opened.
    this.currentDeviceId = deviceId ?? track?.getSettings().deviceId ?? null;
    if (!track) {
      this.teardown();
      return logFailure(failure(CAPTURE_CODES.noMic, "getUserMedia returned no audio track"));
    }
    try {
      return await this.buildGraph(track);
    } catch (error) {
      if (error instanceof Superseded) {
        return logFailure(failure(CAPTURE_CODES.graphFailed, "the capture was stopped while starting"));
      }
      this.teardown();
      return logFailure(failure(CAPTURE_CODES.graphFailed, errorText(error)));
    }
  }

  /** Tears the graph down and starts the named device (the system's default for null). */
  useDevice(deviceId: string | null): Promise<CaptureResult> {
    this.teardown();
    return this.start(deviceId);
  }

  /**
   * Opens or closes the gate. With `at` (a moment on the page's clock, `performance.now()`), the
   * gate is set by when the microphone took each sample in: opened, the frames begin with what
   * was said at `at` (up to two seconds back); closed, the frames said up to `at` are still sent
   * as they come through, and `afterClose` runs after the last. Without it, at once.
   */
  setTransmitting(on: boolean, at?: number): void {
    const opening = on && !this.transmitting;
    // A gate closed, and its last close answered: closing it again (the transmission's end after
    // its release, a press refused the floor) has nothing to end, and leaves the source as it is.
    const closed = !on && !this.transmitting && this.closesInFlight === 0;
    if (opening) this.seq = 0;
    // A close still sending ends here: whatever comes after belongs to no transmission.
    if (this.closing) this.finishClose();
    this.transmitting = on;
    this.sleep.set("gate", on);
    if (!on) this.sleep.set("talk", false);
    if (closed) return;
    const ctx = this.ctx;
    if (on && ctx && ctx.state === "suspended") {
      const gen = this.graphId;
      ctx.resume().catch((error: unknown) => this.lose(gen, resumeFailure(error)));
    }
    const node = this.node;
    if (!node) return;
    if (on && (this.openAt !== null || (opening && at !== undefined && this.awaitsClock()))) {
      this.openAt ??= at!;
      return;
    }
    // A close before the waiting open went out: the worklet never opened, and nothing is sent.
    const unopened = !on && this.openAt !== null;
    this.openAt = null;
    // An open gate keeps its place when opened again.
    const moment = at === undefined || (on && !opening) || unopened ? undefined : this.contextMoment(at);
    node.port.postMessage(moment === undefined ? { transmitting: on } : { transmitting: on, at: moment });
    if (on) {
      if (opening && at !== undefined) this.anchorOpen(at);
      return;
    }
    this.opened = null;
    this.closesInFlight++;
    if (moment !== undefined) {
      this.closing = { done: () => {}, timer: this.closeLimit(), moment, since: performance.now() };
    }
  }

  // Where the engine reports its capture's latency (Chromium), its stream source keeps a queue
  // of its own before the context that starts near empty when the source is first pulled and
  // then keeps whatever a hold-up of the render thread put there (up to some 100 ms), for as
  // long as the source lives. So a press on an awake graph gets a new source (a wake makes one
  // anyway): every transmission starts on a young queue, whose lag the capture allows for.
  // What was said at the press comes through the new source: the press's moment is later on
  // the context's clock than where the new source begins.
  private renewForPress(): void {
    const ctx = this.ctx;
    if (!ctx || ctx.state !== "running" || this.transmitting || this.reportedLatencyMs() === null) return;
    this.freshSource();
  }

  // Where the engine reports its latency (Chromium), a context that is asleep or has not rendered
  // yet says nothing of where the press falls, and a new source's first samples were taken in
  // well before the press: an open pressed meanwhile waits for the first reading of the running
  // context, and then starts from the press's moment (the worklet keeps what came before).
  // Where it reports nothing (WebKitGTK), a context woken with a new source says little of where
  // the press falls by its clock (that source's lag runs from some 60 ms idle to over 100 on busy
  // cores), and its first samples were taken in before the press: an open waits for the source's
  // first sound and is counted from it, while that sound may still come soon after the source
  // began (SOURCE_PROMPT_MS on the context's clock).
  private awaitsClock(): boolean {
    const ctx = this.ctx;
    if (ctx === null) return false;
    if (this.reportedLatencyMs() !== null) return this.clockOffset() === null;
    const from = this.sourceFrom;
    const prompt = from !== null && (ctx.currentTime - from) * 1000 <= SOURCE_PROMPT_MS;
    return this.sourceWoke && this.firstSound === null && prompt;
  }

  // Sends the waiting open once it need wait no longer (awaitsClock).
  private openOnClock(): void {
    const at = this.openAt;
    const node = this.node;
    if (at === null || !node || this.awaitsClock()) return;
    this.openAt = null;
    node.port.postMessage({ transmitting: true, at: this.contextMoment(at) });
    this.anchorOpen(at);
  }

  // An open at the press's moment `at`, mapped by the two clocks, is where its transmission's
  // close is counted from. A source hands on the samples it is given in order, whatever the
  // context's clock does meanwhile: held up, the context falls behind the page for good (and the
  // source's queue holds what came in meanwhile); soon after a wake it gains on the page as its
  // output gets going. Either way what was said at the release comes through as many samples
  // after what was said at the press as the hold lasted, where a fresh reading of the clocks
  // would cut the end by what the context fell behind, or send past it by what it gained.
  private anchorOpen(at: number): void {
    const moment = this.clockMoment(at);
    this.opened = moment === undefined ? null : { at, moment };
  }

  // The last close is done with nothing waiting to be sent.
  private closeDone(): void {
    this.finishClose();
    this.renewSource();
  }

  // Where the engine reports nothing of its input lag (WebKitGTK), its stream source's queue
  // only ever grows while the context runs: a source made at a wake comes through some 60 ms
  // after the microphone, one that has run for a minute over 200 ms. So between transmissions
  // the awake graph gets a new source, and every press meets a young one, whose lag the capture
  // counts from its first sound. Only while nothing is sent or asked for: the next press starts
  // no earlier than the new source (contextMoment), so it never splices the old source's sound
  // onto the new's.
  private renewSource(): void {
    const ctx = this.ctx;
    if (!ctx || ctx.state !== "running" || this.sleep.reasons.length > 0 || this.reportedLatencyMs() !== null) return;
    this.freshSource();
  }

  /**
   * Runs `fn` once the last frame of the transmission that the last close ended has been handed
   * on (at once when none is on its way; at the latest when the next transmission begins).
   */
  afterClose(fn: () => void): void {
    const closing = this.closing;
    if (!closing) {
      fn();
      return;
    }
    const before = closing.done;
    closing.done = () => {
      before();
      fn();
    };
  }

  private closeLimit(): ReturnType<typeof setTimeout> {
    return setTimeout(() => this.closeDue(), CLOSE_LIMIT_MS);
  }

  // A close not answered in time is done, unless the context has rendered past its moment: then
  // the last frames are on their way, and the close waits for them up to CLOSE_TRANSIT_MS.
  private closeDue(): void {
    const closing = this.closing;
    if (!closing) return;
    const ctx = this.ctx;
    const rendered = ctx !== null && ctx.state === "running" && ctx.currentTime >= closing.moment;
    if (rendered && performance.now() - closing.since < CLOSE_TRANSIT_MS) {
      closing.timer = this.closeLimit();
      return;
    }
    this.closeDone();
  }

  private finishClose(): void {
    const closing = this.closing;
    if (!closing) return;
    this.closing = null;
    clearTimeout(closing.timer);
    closing.done();
  }

  stop(): void {
    this.teardown();
    this.transmitting = false;
    this.sleep.set("gate", false);
    this.sleep.set("talk", false);
  }

  private async buildGraph(track: MediaStreamTrack): Promise<CaptureResult> {
    const settings = track.getSettings();
    const ctx = new AudioContext({ sampleRate: SAMPLE_RATE });
    this.ctx = ctx;
    const gen = ++this.graphId;
    this.watchLoss(gen, track, ctx);
    // A step that settles, well or not, after a stop or device change overtook this build
    // ends it as superseded: the teardown is done and a newer start owns the capture.
    const current = () => {
      if (this.graphId !== gen) throw new Superseded();
    };
    const step = <T>(pending: Promise<T>): Promise<T> =>
      pending.then(
        (value) => {
          current();
          return value;
        },
        (error: unknown) => {
          current();
          throw error;
        },
      );

    await step(ctx.audioWorklet.addModule(WORKLET_URL));
    const lib = await step(loadOpus());
    this.encoder = new OpusEncoder(lib, this.opts.bitrate);

    const node = new AudioWorkletNode(ctx, "pcm-capture", {
      numberOfInputs: 1,
      numberOfOutputs: 0,
      channelCount: 1,
    });
    this.node = node;
    node.port.onmessage = (event: MessageEvent) => this.onWorkletMessage(event.data);
    node.onprocessorerror = (event) => this.opts.onError?.(event);
    this.freshSource();

    if (ctx.state === "suspended") await step(ctx.resume());
    node.port.postMessage({ transmitting: this.transmitting });
    this.sleep.attach(ctx);
    this.readClocks(true);
    return { supported: true, detail: "capturing", echoCancellation: settings.echoCancellation === true };
  }

  // A stream source keeps a queue of its own that fills for as long as its context does not
  // take from it: asleep, WebKit's holds everything the microphone took in (the web process
  // grows by it), and a woken context would first play that out and stay as far behind for the
  // whole transmission. So the source is fed by a copy of the microphone's track that is ended
  // when the context falls asleep, which stops the queue, and a woken context gets a new copy
  // and a new source that start from now. The stream's own track, and the device, stay open.
  private freshSource(): void {
    const { ctx, stream, node } = this;
    const track = stream?.getAudioTracks()[0];
    if (!ctx || !track || !node) return;
    this.releaseSource();
    // The worklet says when the new source first sounds.
    node.port.postMessage({ fresh: ++this.sources });
    this.feed = track.clone();
    this.sourceFrom = ctx.currentTime;
    this.sourceWoke = ctx.state !== "running";
    this.sourceHeadAt = performance.now() - (this.sourceWoke ? SOURCE_HEAD_MS.woken : SOURCE_HEAD_MS.running);
    this.source = ctx.createMediaStreamSource(new MediaStream([this.feed]));
    this.source.connect(node);
    this.watchStall();
  }

  // A source that delivers nothing for long after it was made while the capture is wanted has
  // stalled (a wake on busy cores may bring a second of nothing): the log says so, where it
  // happened.
  private watchStall(): void {
    this.clearStall();
    const gen = this.graphId;
    this.stallTimer = setTimeout(() => {
      this.stallTimer = null;
      if (this.graphId !== gen || this.firstSound !== null || this.sleep.reasons.length === 0) return;
      console.warn(`[capture] the microphone delivered nothing for ${SOURCE_STALL_MS} ms after its source was made`);
    }, SOURCE_STALL_MS);
  }

  private clearStall(): void {
    if (this.stallTimer !== null) clearTimeout(this.stallTimer);
    this.stallTimer = null;
  }

  // Reads the two clocks now and then while the graph is awake (on), or stops (off).
  private readClocks(on: boolean): void {
    if (this.readingTimer !== null) clearInterval(this.readingTimer);
    this.readingTimer = on ? setInterval(() => this.readClock(), CLOCK_READING_EVERY_MS) : null;
  }

  // One reading of the two clocks; an open that waited for it goes out.
  private readClock(): void {
    this.clockOffset();
    this.openOnClock();
  }

  private releaseSource(): void {
    this.clearStall();
    this.source?.disconnect();
    this.feed?.stop();
    this.source = null;
    this.feed = null;
    this.sourceFrom = null;
    this.sourceHeadAt = null;
    this.firstSound = null;
    this.opened = null;
  }

  private watchLoss(gen: number, track: MediaStreamTrack, ctx: AudioContext): void {
    const onEnded = () => this.lose(gen, TRACK_ENDED);
    const onState = () => {
      const state = ctx.state as string;
      if (state === "closed" || state === "interrupted") this.lose(gen, `the audio context went ${state}`);
      else if (state === "running") this.readClock();
    };
    track.addEventListener("ended", onEnded);
    ctx.addEventListener("statechange", onState);
    this.detachWatch = () => {
      track.removeEventListener("ended", onEnded);
      ctx.removeEventListener("statechange", onState);
    };
  }

  private lose(gen: number, detail: string): void {
    if (this.graphId !== gen) return;
    const result = logFailure(failure(CAPTURE_CODES.noMic, detail));
    this.teardown();
    this.opts.onMicLost?.(result);
  }

  private onWorkletMessage(data: unknown): void {
    if (data instanceof Int16Array) {
      this.onWorkletFrame(data);
      return;
    }
    const note = data as { ended?: unknown; live?: unknown; source?: unknown; frame?: unknown } | null;
    if (note?.live === true) {
      // A note of a source already replaced says nothing of the current one.
      if (note.source !== this.sources || typeof note.frame !== "number" || this.sourceFrom === null) return;
      this.firstSound = note.frame / SAMPLE_RATE;
      // One that first sounded long after it began on the context's clock (the microphone's
      // stream still starting, as at the capture's start) did not begin with what was taken in
      // just before its making: its samples are not counted from then.
      if ((this.firstSound - this.sourceFrom) * 1000 > SOURCE_PROMPT_MS) this.sourceHeadAt = null;
      this.clearStall();
      this.readClock();
    } else if (note?.ended === true) {
      this.closesInFlight = Math.max(0, this.closesInFlight - 1);
      if (this.closesInFlight === 0) this.closeDone();
    }
  }

  /**
   * The moment on the context's clock (seconds) at which the worklet processes what the
   * microphone took in at the page's moment `at`. Where the engine reports no input lag, once the
   * current source has sounded: counted on from its first sound, by the time from when that
   * sound was taken in (SOURCE_HEAD_MS) to `at`, and no earlier than it. Else, once a
   * transmission has opened by the clocks, counted on from its press (anchorOpen). Else after the
   * capture's input lag, by the two clocks' offset, and no earlier than the current source's
   * first sample: a new source's first samples were taken in up to the input lag before they come
   * through, so before the press when the context wakes quickly, and the source made between
   * transmissions holds nothing of the one before. A reading of the clocks never puts the context
   * ahead of where it is, so the moment it gives never cuts what was said after the press; until
   * the context woken by the press runs, there is none, and the first sample is the moment.
   */
  private contextMoment(at: number): number | undefined {
    const sounded = this.firstSound;
    const headAt = this.sourceHeadAt;
    if (sounded !== null && headAt !== null && this.reportedLatencyMs() === null) {
      return Math.max(sounded, sounded + (at - headAt) / 1000);
    }
    const opened = this.opened;
    if (opened !== null) return opened.moment + (at - opened.at) / 1000;
    const from = this.sourceFrom;
    const mapped = this.clockMoment(at);
    if (mapped === undefined) return this.wokeAt !== null && this.wokeAt >= at - 1 ? (from ?? undefined) : undefined;
    return from === null ? mapped : Math.max(from, mapped);
  }

  // Where on the context's clock (seconds) the page's moment `at` is processed by the capture's
  // input lag and the clocks' offset; none without a reading.
  private clockMoment(at: number): number | undefined {
    const offset = this.clockOffset();
    return offset === null ? undefined : (at + this.inputLagMs() - offset) / 1000;
  }

  // The page's clock less the context's: the least of the readings since the context woke, up to
  // CLOCK_READINGS_MS back. Read on this thread, the context's clock shows behind where it is
  // for as long as its render thread is held up (and a reading lands between its steps), so the
  // truest reading is the one with the context furthest ahead; but a hold-up longer than the
  // device waits is time the context never makes up, so the readings reach back only so far.
  // A context that has not rendered yet (its clock still at 0: Chromium's first output stream
  // may take over a second to start while the context already counts as running) gives none.
  private clockOffset(): number | null {
    const ctx = this.ctx;
    if (!ctx || ctx.state !== "running" || ctx.currentTime === 0) return null;
    const now = performance.now();
    const offset = now - ctx.currentTime * 1000;
    // Kept rising: a reading that a later, lower one follows is never the least again.
    const readings = this.clockReadings;
    while (readings.length > 0 && readings[readings.length - 1]!.offset >= offset) readings.pop();
    readings.push({ at: now, offset });
    while (readings[0]!.at < now - CLOCK_READINGS_MS) readings.shift();
    return readings[0]!.offset;
  }

  /**
   * How long after the microphone took a sample in the context processes it: the engine's own
   * figure for its capture where it reports one, and the queue before the context that it does
   * not report; where it reports nothing, the lag measured of this capture in that engine.
   */
  private inputLagMs(): number {
    const reported = this.reportedLatencyMs();
    return reported === null ? UNREPORTED_LAG_MS : reported + REPORTED_QUEUE_MS;
  }

  // The engine's own figure for its capture's latency (ms), where it gives one (Chromium).
  private reportedLatencyMs(): number | null {
    const track = this.stream?.getAudioTracks()[0] as (MediaStreamTrack & { stats?: { latency?: unknown } }) | undefined;
    const reported = track?.stats?.latency;
    return typeof reported === "number" && Number.isFinite(reported) ? reported : null;
  }

  private onWorkletFrame(frame: Int16Array): void {
    this.readClock();
    // Frames of a closed transmission go on only while its close is the one still sending.
    const open = this.closesInFlight === 0 ? this.transmitting : this.closesInFlight === 1 && this.closing !== null;
    if (!open || !this.encoder || frame.length !== FRAME_SAMPLES) return;
    const seq = this.seq++;
    try {
      this.opts.onFrame(seq, this.encoder.encode(frame));
    } catch (error) {
      this.opts.onError?.(error);
    }
  }

  private teardown(): void {
    this.graphId++;
    this.openAt = null;
    this.closesInFlight = 0;
    this.finishClose();
    this.sleep.attach(null);
    this.readClocks(false);
    this.clockReadings = [];
    this.detachWatch?.();
    this.detachWatch = null;
    if (this.node) {
      this.node.port.onmessage = null;
      this.node.onprocessorerror = null;
      this.node.disconnect();
    }
    this.releaseSource();
    this.encoder?.destroy();
    this.stream?.getTracks().forEach((t) => t.stop());
    this.ctx?.close().catch(() => {});
    this.node = null;
    this.encoder = null;
    this.stream = null;
    this.ctx = null;
  }
}

/** Starts on the default device; a refused permission is retried once after a permission reset. */
export async function startCapture(
  capture: MicCapture,
  resetPermissions: () => Promise<unknown>,
): Promise<CaptureResult> {
  const first = await capture.start();
  if (first.supported || first.code !== CAPTURE_CODES.denied) return first;
  try {
    await resetPermissions();
  } catch {
    // a failed reset still leaves the second start to decide
  }
  return capture.start();
}

export function recoveryTrigger(code: string): RecoveryTrigger | null {
  switch (code) {
    case CAPTURE_CODES.denied:
      return "permission";
    case CAPTURE_CODES.noMic:
    case CAPTURE_CODES.micBusy:
    case CAPTURE_CODES.graphFailed:
      return "device";
    case CAPTURE_CODES.other:
      return "manual";
    default:
      return null;
  }
}

export function isRecoverableMicError(code: string): boolean {
  return code !== CAPTURE_CODES.unsupported && code !== CAPTURE_CODES.noCodec;
}

/** Calls back with "device" on every device change and "permission" when the microphone is granted. */
export function watchMicRecovery(
  nav: Navigator,
  onTrigger: (trigger: RecoveryTrigger) => void,
): () => void {
  let active = true;
  const cleanups: (() => void)[] = [];
  const media = nav.mediaDevices;
  if (media && typeof media.addEventListener === "function") {
    const onChange = () => onTrigger("device");
    media.addEventListener("devicechange", onChange);
    cleanups.push(() => media.removeEventListener("devicechange", onChange));
  }
  if (nav.permissions && typeof nav.permissions.query === "function") {
    const subscribe = (status: PermissionStatus) => {
      if (!active) return;
      const onChange = () => {
        if (status.state === "granted") onTrigger("permission");
      };
      status.addEventListener("change", onChange);
      cleanups.push(() => status.removeEventListener("change", onChange));
    };
    try {
      nav.permissions.query({ name: "microphone" as PermissionName }).then(subscribe, () => {});
    } catch {
      // an engine that does not know the microphone permission
    }
  }
  return () => {
    active = false;
    cleanups.splice(0).forEach((c) => c());
  };
}

/**
 * Calls back `delayMs` after the last of a burst of changes of the system's media devices;
 * returns the function that stops watching.
 */
export function watchDeviceChanges(nav: Navigator, onChange: () => void, delayMs: number): () => void {
  const media = nav.mediaDevices;
  if (!media || typeof media.addEventListener !== "function") return () => {};
  const settle = debounce(onChange, delayMs);
  const onEvent = () => settle.call();
  media.addEventListener("devicechange", onEvent);
  return () => {
    media.removeEventListener("devicechange", onEvent);
    settle.cancel();
  };
}

export function debounce(fn: () => void, delayMs: number): { call(): void; cancel(): void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    call() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        fn();
      }, delayMs);
    },
    cancel,
  };
}
