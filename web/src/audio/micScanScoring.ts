// The pure half of the microphone auto-detect: constants and timeline, level measures, scoring
// of each input's level samples, the choice of the winner and the input-list filters.

export const SCAN = {
  quietMs: 1000,
  countStepMs: 1000,
  countFrom: 3,
  speakMs: 1500,
  afterMs: 1000,
  rounds: 2,
  tickMs: 50,
  screenTickMs: 100,
  maxScreenGapMs: 600,
  minSpeakShownMs: 1000,
  maxRestarts: 3,
  peakWindowMs: 200,
  quietGraceMs: 500,
  afterGraceMs: 300,
  minScoreDb: 12,
  marginDb: 6,
  silenceDb: -100,
  minFloorDb: -70,
  openTimeoutMs: 3000,
} as const;

export type SegmentKind = "quiet" | "countdown" | "speak" | "after";

export interface Segment {
  kind: SegmentKind;
  round: number;
  digit?: number;
  startMs: number;
  endMs: number;
}

export interface LevelSample {
  t: number;
  db: number;
}

export interface RoundScore {
  round: number;
  peakDb: number;
  beforeDb: number;
  afterDb: number;
  contrastDb: number;
}

function buildTimeline(): Segment[] {
  const segments: Segment[] = [];
  let t = 0;
  const add = (kind: SegmentKind, round: number, length: number, digit?: number) => {
    const seg: Segment = { kind, round, startMs: t, endMs: t + length };
    if (digit !== undefined) seg.digit = digit;
    segments.push(seg);
    t += length;
  };
  add("quiet", 1, SCAN.quietMs);
  for (let round = 1; round <= SCAN.rounds; round++) {
    for (let digit = SCAN.countFrom; digit >= 1; digit--) add("countdown", round, SCAN.countStepMs, digit);
    add("speak", round, SCAN.speakMs);
    add("after", round, SCAN.afterMs);
  }
  return segments;
}

export const scanTimeline: readonly Segment[] = buildTimeline();

export function timelineLength(timeline: readonly Segment[]): number {
  return timeline.reduce((m, s) => Math.max(m, s.endMs), 0);
}

export function segmentIndexAt(timeline: readonly Segment[], t: number): number {
  const i = timeline.findIndex((s) => s.endMs > t);
  return i === -1 ? timeline.length - 1 : i;
}

export function roundStartMs(timeline: readonly Segment[], round: number): number {
  return timeline.find((s) => s.kind === "countdown" && s.round === round)?.startMs ?? 0;
}

/** The round of the first countdown or speak segment overlapping the open interval (a, b). */
export function roundOverlapping(timeline: readonly Segment[], a: number, b: number): number | null {
  const seg = timeline.find(
    (s) => (s.kind === "countdown" || s.kind === "speak") && a < s.endMs && b > s.startMs,
  );
  return seg ? seg.round : null;
}

export function rmsDb(block: ArrayLike<number>): number {
  if (block.length === 0) return SCAN.silenceDb;
  let sum = 0;
  for (let i = 0; i < block.length; i++) sum += block[i]! * block[i]!;
  const r = Math.sqrt(sum / block.length);
  return r > 0 ? Math.max(SCAN.silenceDb, 20 * Math.log10(r)) : SCAN.silenceDb;
}

export function levelPercent(db: number): number {
  return Math.min(100, Math.max(0, Math.round(((db + 60) / 60) * 100)));
}

export function meanPowerDb(dbs: readonly number[]): number {
  if (dbs.length === 0) return SCAN.silenceDb;
  const mean = dbs.reduce((sum, db) => sum + 10 ** (db / 10), 0) / dbs.length;
  return Math.max(SCAN.silenceDb, 10 * Math.log10(mean));
}

/** The loudest level held for about a window: both halves of the window must be loud. */
export function sustainedPeakDb(samples: readonly LevelSample[], windowMs: number = SCAN.peakWindowMs): number {
  const half = windowMs / 2;
  let best = -Infinity;
  for (let i = 0; i < samples.length; i++) {
    const a = samples[i]!.t;
    const first: number[] = [];
    const second: number[] = [];
    let remembered: number | null = null;
    for (let j = i; j < samples.length; j++) {
      const d = samples[j]!.t - a;
      if (d < half) first.push(samples[j]!.db);
      else if (d < windowMs) second.push(samples[j]!.db);
      else {
        if (d < 2 * windowMs) remembered = samples[j]!.db;
        break;
      }
    }
    if (second.length === 0 && remembered !== null) second.push(remembered);
    if (first.length === 0 || second.length === 0) continue;
    best = Math.max(best, Math.min(meanPowerDb(first), meanPowerDb(second)));
  }
  return best === -Infinity ? SCAN.silenceDb : best;
}

function inSegment(seg: Segment, t: number): boolean {
  const grace = seg.kind === "quiet" ? SCAN.quietGraceMs : seg.kind === "after" ? SCAN.afterGraceMs : 0;
  return seg.startMs + grace < t && t <= seg.endMs;
}

export function scoreDevice(
  samples: readonly LevelSample[],
  timeline: readonly Segment[],
): { scoreDb: number; rounds: RoundScore[] } {
  const sorted = [...samples].sort((x, y) => x.t - y.t);
  const rounds: RoundScore[] = [];
  const roundNumbers = [...new Set(timeline.filter((s) => s.kind === "speak").map((s) => s.round))];
  for (const round of roundNumbers) {
    const segs = timeline.filter((s) => s.round === round);
    const pick = (kinds: SegmentKind[]) =>
      sorted.filter((x) => segs.some((s) => kinds.includes(s.kind) && inSegment(s, x.t)));
    const speak = pick(["speak"]);
    const before = pick(["quiet", "countdown"]).map((x) => x.db);
    const after = pick(["after"]).map((x) => x.db);
    const peakDb = sustainedPeakDb(speak);
    const beforeDb = meanPowerDb(before);
    const afterDb = meanPowerDb(after);
    const floor = Math.max(SCAN.minFloorDb, beforeDb, afterDb);
    const complete = speak.length > 0 && before.length > 0 && after.length > 0;
    rounds.push({ round, peakDb, beforeDb, afterDb, contrastDb: complete ? peakDb - floor : -Infinity });
  }
  const scoreDb = rounds.length === 0 ? -Infinity : Math.min(...rounds.map((r) => r.contrastDb));
  return { scoreDb, rounds };
}

export type WinnerPick = { kind: "none" } | { kind: "won"; deviceId: string; via: "margin" | "tiebreak" };

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function pickWinner(
  devices: readonly { deviceId: string; label: string }[],
  samplesById: ReadonlyMap<string, readonly LevelSample[]>,
  timeline: readonly Segment[],
): WinnerPick {
  const scored = devices.map((d) => {
    const samples = samplesById.get(d.deviceId);
    const { scoreDb, rounds } = samples && samples.length > 0 ? scoreDevice(samples, timeline) : { scoreDb: -Infinity, rounds: [] };
    return {
      deviceId: d.deviceId,
      score: scoreDb,
      peakSum: rounds.reduce((sum, r) => sum + r.peakDb, 0),
      virtual: isVirtualInput(d.label),
    };
  });
  const physicalWins = scored.some((d) => !d.virtual && d.score >= SCAN.minScoreDb);
  const candidates = (physicalWins ? scored.filter((d) => !d.virtual) : scored).sort(
    (a, b) => b.score - a.score || b.peakSum - a.peakSum || byText(a.deviceId, b.deviceId),
  );
  const best = candidates[0];
  if (!best || !(best.score >= SCAN.minScoreDb)) return { kind: "none" };
  const contenders = candidates.filter((d) => best.score - d.score < SCAN.marginDb);
  if (contenders.length === 1) return { kind: "won", deviceId: best.deviceId, via: "margin" };
  const winner = contenders
    .filter((d) => d.score >= SCAN.minScoreDb)
    .sort((a, b) => b.peakSum - a.peakSum || b.score - a.score || byText(a.deviceId, b.deviceId))[0]!;
  return { kind: "won", deviceId: winner.deviceId, via: "tiebreak" };
}

const VIRTUAL_PATTERN = /voicemeeter|vb-audio|cable|stereo mix|what u hear|loopback/i;

export function isVirtualInput(label: string): boolean {
  return VIRTUAL_PATTERN.test(label);
}

const PSEUDO_IDS = new Set(["default", "communications"]);

/** One entry per physical device; a pseudo entry gives its place to a real one of its group. */
export function dedupeInputs<T extends { deviceId: string; label: string; groupId: string }>(
  inputs: readonly T[],
): T[] {
  const out: T[] = [];
  const placeOfGroup = new Map<string, number>();
  for (const input of inputs) {
    if (input.groupId === "") {
      out.push(input);
      continue;
    }
    const place = placeOfGroup.get(input.groupId);
    if (place === undefined) {
      placeOfGroup.set(input.groupId, out.length);
      out.push(input);
    } else if (PSEUDO_IDS.has(out[place]!.deviceId) && !PSEUDO_IDS.has(input.deviceId)) {
      out[place] = input;
    }
  }
  return out;
}
