// Finds the microphone the player speaks into: every input is listened to through a raw probe
// while the screen counts down and asks the player to speak, twice; the input whose level rises
// most clearly wins. Also the live level meter of one input.
import { enumerateAudioInputs, openRawProbe } from "./capture";
import {
  dedupeInputs,
  isVirtualInput,
  levelPercent,
  pickWinner,
  rmsDb,
  roundOverlapping,
  roundStartMs,
  SCAN,
  scanTimeline,
  segmentIndexAt,
  timelineLength,
  type LevelSample,
  type Segment,
} from "./micScanScoring";

export interface ScanProbe {
  read(): number;
  /**
   * How long ago the sound that `read` measures was captured: the web engine keeps a stream's
   * input queued while its audio context does not render (a context that starts late, or
   * stalls on a busy machine), and plays the queue out in order afterwards.
   */
  lagMs(): number;
  close(): void;
}

export interface ScanInput {
  deviceId: string;
  label: string;
  groupId: string;
}

export interface ScanEnvironment {
  listInputs(): Promise<ScanInput[]>;
  openProbe(deviceId: string): Promise<ScanProbe>;
  sleep(ms: number): Promise<void>;
  now(): number;
  dispose(): void;
}

export interface SerialPosition {
  n: number;
  of: number;
}

export type ScanProgress = { serial?: SerialPosition } & (
  | { phase: "opening" }
  | { phase: "measuring" }
  | { phase: "countdown"; digit: number; round: number; again?: true }
  | { phase: "listening"; level: number; round: number }
  | { phase: "after"; round: number }
);

export type MicScanResult =
  | { kind: "found"; deviceId: string; label: string }
  | { kind: "silent" }
  | { kind: "stalled" }
  | { kind: "unavailable" }
  | { kind: "cancelled" };

export interface MicScanOptions {
  gate?: Promise<unknown>;
  onProgress?: (progress: ScanProgress) => void;
}

export class ScanCancelledError extends Error {
  constructor() {
    super("scan cancelled");
    this.name = "ScanCancelledError";
  }
}

export class ScanStalledError extends Error {
  constructor() {
    super("scan stalled");
    this.name = "ScanStalledError";
  }
}

function namedError(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

const errorName = (e: unknown) =>
  typeof e === "object" && e !== null ? (e as { name?: unknown }).name : undefined;

const SERIAL_PAUSE_MS = 250;
const METER_PERIOD_MS = 80;

interface Measured {
  input: ScanInput;
  probe: ScanProbe;
}

class Scan {
  cancelled = false;
  private readonly probes: ScanProbe[] = [];
  private readonly timeline: readonly Segment[] = scanTimeline;
  private readonly totalMs = timelineLength(scanTimeline);

  constructor(
    private readonly env: ScanEnvironment,
    private readonly opts: MicScanOptions,
  ) {}

  async run(): Promise<MicScanResult> {
    try {
      return await this.scan();
    } catch (error) {
      if (error instanceof ScanCancelledError) return { kind: "cancelled" };
      if (error instanceof ScanStalledError) return { kind: "stalled" };
      console.warn("[micScan] scan failed:", error);
      return { kind: "unavailable" };
    } finally {
      for (const probe of [...this.probes]) this.closeProbe(probe);
      this.env.dispose();
    }
  }

  private check(): void {
    if (this.cancelled) throw new ScanCancelledError();
  }

  private async wait(ms: number): Promise<void> {
    await this.env.sleep(ms);
    this.check();
  }

  private report(progress: ScanProgress): void {
    this.opts.onProgress?.(progress);
  }

  private async scan(): Promise<MicScanResult> {
    if (this.opts.gate) await this.opts.gate.catch(() => {});
    this.check();
    const inputs = dedupeInputs(await this.env.listInputs());
    this.check();
    if (inputs.length === 0) return { kind: "unavailable" };
    this.report({ phase: "opening" });

    let open: Measured[] = [];
    const busy: ScanInput[] = [];
    for (const input of inputs) {
      try {
        open.push({ input, probe: await this.openWithin(input.deviceId) });
      } catch (error) {
        if (error instanceof ScanCancelledError) throw error;
        if (errorName(error) === "NotReadableError" && open.length > 0) busy.push(input);
      }
    }

    if (busy.length > 0) {
      const openedBefore = open.map((m) => m.input);
      open.forEach((m) => this.closeProbe(m.probe));
      open = [];
      await this.wait(SERIAL_PAUSE_MS);
      for (const input of busy) {
        const probe = await this.tryOpen(input);
        if (probe) {
          // One input opens alone but not beside another: the driver opens one at a time.
          this.closeProbe(probe);
          return this.serialMode(inputs);
        }
      }
      for (const input of openedBefore) {
        const probe = await this.tryOpen(input);
        if (probe) open.push({ input, probe });
      }
    }

    if (open.length === 0) return { kind: "unavailable" };
    const samples = await this.measure(open);
    return this.choose(open.map((m) => m.input), samples);
  }

  private async serialMode(inputs: ScanInput[]): Promise<MicScanResult> {
    const physical = inputs.filter((i) => !isVirtualInput(i.label));
    const virtual = inputs.filter((i) => isVirtualInput(i.label));
    const result = (await this.serialPass(physical)) ?? (await this.serialPass(virtual));
    return result ?? { kind: "unavailable" };
  }

  /** Measures each input of the list alone; null when none could be measured. */
  private async serialPass(list: ScanInput[]): Promise<MicScanResult | null> {
    if (list.length === 0) return null;
    this.report({ phase: "opening" });
    const usable: ScanInput[] = [];
    for (const input of list) {
      const probe = await this.tryOpen(input);
      if (!probe) continue;
      this.closeProbe(probe);
      usable.push(input);
      await this.wait(SERIAL_PAUSE_MS);
    }
    const measured: ScanInput[] = [];
    const samples = new Map<string, LevelSample[]>();
    for (const input of usable) {
      const serial = { n: measured.length + 1, of: usable.length };
      this.report({ phase: "opening", serial });
      const probe = await this.tryOpen(input);
      if (!probe) continue;
      const lists = await this.measure([{ input, probe }], serial);
      samples.set(input.deviceId, lists.get(input.deviceId) ?? []);
      measured.push(input);
      this.closeProbe(probe);
    }
    return measured.length === 0 ? null : this.choose(measured, samples);
  }

  private choose(inputs: ScanInput[], samples: Map<string, LevelSample[]>): MicScanResult {
    const pick = pickWinner(inputs, samples, this.timeline);
    if (pick.kind === "none") return { kind: "silent" };
    const winner = inputs.find((i) => i.deviceId === pick.deviceId)!;
    return { kind: "found", deviceId: winner.deviceId, label: winner.label };
  }

  /** An open that fails for another reason than cancellation skips the input. */
  private async tryOpen(input: ScanInput): Promise<ScanProbe | null> {
    try {
      return await this.openWithin(input.deviceId);
    } catch (error) {
      if (error instanceof ScanCancelledError) throw error;
      return null;
    }
  }

  private async openWithin(deviceId: string): Promise<ScanProbe> {
    this.check();
    const opening = this.env.openProbe(deviceId);
    const outcome = await Promise.race([
      opening.then(
        (probe) => ({ probe }),
        (error: unknown) => ({ error }),
      ),
      this.env.sleep(SCAN.openTimeoutMs).then(() => null),
    ]);
    if (outcome === null) {
      opening.then(
        (late) => this.closeQuietly(late),
        () => {},
      );
      throw namedError("TimeoutError", "probe open timed out");
    }
    if ("error" in outcome) throw outcome.error;
    if (this.cancelled) {
      this.closeQuietly(outcome.probe);
      throw new ScanCancelledError();
    }
    this.probes.push(outcome.probe);
    return outcome.probe;
  }

  private closeQuietly(probe: ScanProbe): void {
    try {
      probe.close();
    } catch {
      // already gone
    }
  }

  private closeProbe(probe: ScanProbe): void {
    const i = this.probes.indexOf(probe);
    if (i !== -1) this.probes.splice(i, 1);
    this.closeQuietly(probe);
  }

  /** One run of the timeline over the open probes; the level samples by device identifier. */
  private async measure(open: Measured[], serial?: SerialPosition): Promise<Map<string, LevelSample[]>> {
    const lists = new Map<string, LevelSample[]>(open.map((m) => [m.input.deviceId, []]));
    const physical = open.filter((m) => !isVirtualInput(m.input.label));
    const levelSet = physical.length > 0 ? physical : open;

    await this.wait(SCAN.tickMs);
    open.forEach((m) => m.probe.read());
    let origin = this.env.now();
    const elapsed = () => this.env.now() - origin;
    let level: number = SCAN.silenceDb;
    let samplerError: unknown = null;
    let ended = false;

    const sampler = async () => {
      try {
        for (;;) {
          await this.env.sleep(SCAN.tickMs);
          if (ended || this.cancelled) return;
          const t = elapsed();
          let loudest: number = SCAN.silenceDb;
          for (const m of open) {
            const db = m.probe.read();
            // Each level is placed at the time it was said, so a late input still falls into the
            // segment the player spoke in.
            lists.get(m.input.deviceId)!.push({ t: t - m.probe.lagMs(), db });
            if (levelSet.includes(m)) loudest = Math.max(loudest, db);
          }
          level = loudest;
        }
      } catch (error) {
        samplerError = error ?? new Error("level sampling failed");
      }
    };

    let current = 0;
    let previous = 0;
    let speakShownAt: number | null = null;
    let repeatedRound: number | null = null;
    let restarts = 0;

    const record = (seg: Segment): ScanProgress => {
      const base = serial ? { serial } : {};
      switch (seg.kind) {
        case "quiet":
          return { ...base, phase: "measuring" };
        case "countdown":
          return {
            ...base,
            phase: "countdown",
            digit: seg.digit!,
            round: seg.round,
            ...(seg.round === repeatedRound ? { again: true as const } : {}),
          };
        case "speak":
          return { ...base, phase: "listening", level: levelPercent(level), round: seg.round };
        case "after":
          return { ...base, phase: "after", round: seg.round };
      }
    };

    const restart = (round: number) => {
      restarts++;
      if (restarts > SCAN.maxRestarts) throw new ScanStalledError();
      const cut = roundStartMs(this.timeline, round);
      for (const [id, list] of lists) lists.set(id, list.filter((s) => s.t <= cut));
      origin = this.env.now() - cut;
      previous = cut;
      speakShownAt = null;
      repeatedRound = round;
      current = segmentIndexAt(this.timeline, cut);
      this.report(record(this.timeline[current]!));
    };

    void sampler();
    try {
      this.report(record(this.timeline[0]!));
      const maxTicks = Math.ceil((2 * this.totalMs) / SCAN.screenTickMs);
      for (let tick = 0; tick < maxTicks; tick++) {
        await this.wait(SCAN.screenTickMs);
        if (samplerError !== null) throw samplerError;
        const t = elapsed();
        const before = previous;
        previous = t;
        if (t - before > SCAN.maxScreenGapMs) {
          const round = roundOverlapping(this.timeline, before, t);
          if (round !== null) {
            restart(round);
            tick = -1;
            continue;
          }
        }
        if (t >= this.totalMs) {
          // A late input has not yet played out the end of the timeline: keep sampling it.
          if (open.some((m) => t - m.probe.lagMs() < this.totalMs)) continue;
          break;
        }
        const index = segmentIndexAt(this.timeline, t);
        const seg = this.timeline[index]!;
        const changed = index !== current;
        if (
          changed &&
          seg.kind === "after" &&
          (speakShownAt === null || t - speakShownAt < SCAN.minSpeakShownMs)
        ) {
          restart(seg.round);
          tick = -1;
          continue;
        }
        if (changed) speakShownAt = seg.kind === "speak" ? t : null;
        if (changed || seg.kind === "speak") this.report(record(seg));
        current = index;
      }
    } finally {
      ended = true;
    }
    return lists;
  }
}

export function runMicScan(
  env: ScanEnvironment,
  opts: MicScanOptions = {},
): { done: Promise<MicScanResult>; cancel: () => void } {
  const scan = new Scan(env, opts);
  return {
    done: scan.run(),
    cancel: () => {
      scan.cancelled = true;
    },
  };
}

export function createScanEnvironment(): ScanEnvironment {
  let ctx: AudioContext | null = null;
  let disposed = false;
  const refuseIfDisposed = () => {
    if (disposed) throw namedError("AbortError", "scan environment disposed");
  };
  return {
    listInputs: enumerateAudioInputs,
    async openProbe(deviceId) {
      refuseIfDisposed();
      const stream = await openRawProbe(deviceId);
      try {
        refuseIfDisposed();
        if (!ctx || ctx.state === "closed") ctx = new AudioContext();
        if (ctx.state === "suspended") await ctx.resume();
        refuseIfDisposed();
        const context = ctx;
        const source = context.createMediaStreamSource(stream);
        const analyser = context.createAnalyser();
        analyser.fftSize = 2048;
        source.connect(analyser);
        const block = new Float32Array(analyser.fftSize);
        // The stream's input is consumed only as fast as the context renders: the time the
        // context fell behind the page's clock since the source joined it is the input's lag.
        const joinedAt = performance.now();
        const joinedAtContext = context.currentTime;
        return {
          read() {
            analyser.getFloatTimeDomainData(block);
            return rmsDb(block);
          },
          lagMs: () => Math.max(0, performance.now() - joinedAt - 1000 * (context.currentTime - joinedAtContext)),
          close() {
            source.disconnect();
            stream.getTracks().forEach((t) => t.stop());
          },
        };
      } catch (error) {
        stream.getTracks().forEach((t) => t.stop());
        throw error;
      }
    },
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => performance.now(),
    dispose() {
      disposed = true;
      if (ctx && ctx.state !== "closed") ctx.close().catch(() => {});
    },
  };
}

/** Reports one input's level (0 to 100, or null when it cannot be opened) every 80 ms. */
export function micLevelMeter(
  env: ScanEnvironment,
  onLevel: (level: number | null) => void,
): { watch(deviceId: string): void; stop(): void } {
  let generation = 0;
  let probe: ScanProbe | null = null;
  let running: Promise<void> = Promise.resolve();
  const closeCurrent = () => {
    try {
      probe?.close();
    } catch {
      // already gone
    }
    probe = null;
  };
  return {
    watch(deviceId) {
      const gen = ++generation;
      closeCurrent();
      running = (async () => {
        let opened: ScanProbe;
        try {
          opened = await env.openProbe(deviceId);
        } catch {
          if (gen === generation) onLevel(null);
          return;
        }
        if (gen !== generation) {
          opened.close();
          return;
        }
        probe = opened;
        for (;;) {
          await env.sleep(METER_PERIOD_MS);
          if (gen !== generation) return;
          onLevel(levelPercent(opened.read()));
        }
      })();
    },
    stop() {
      const gen = ++generation;
      closeCurrent();
      void running.then(() => {
        if (gen === generation) env.dispose();
      });
    },
  };
}
