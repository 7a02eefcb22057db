import {
  dedupeInputs,
  isVirtualInput,
  levelPercent,
  meanPowerDb,
  pickWinner,
  rmsDb,
  roundOverlapping,
  roundStartMs,
  scanTimeline,
  scoreDevice,
  segmentIndexAt,
  sustainedPeakDb,
  timelineLength,
  type LevelSample,
} from "./micScanScoring";

// Level samples every 50 ms over the whole timeline: `speech` dB in the speak segments of the
// listed rounds, `background` dB everywhere else.
function levels(background: number, speech: number, rounds = [1, 2]): LevelSample[] {
  const out: LevelSample[] = [];
  for (let t = 50; t <= 12000; t += 50) {
    const seg = scanTimeline[segmentIndexAt(scanTimeline, t - 1)]!;
    out.push({ t, db: seg.kind === "speak" && rounds.includes(seg.round) ? speech : background });
  }
  return out;
}

describe("scan timeline", () => {
  it("lays eleven segments end to end over 12 s", () => {
    expect(scanTimeline).toHaveLength(11);
    expect(timelineLength(scanTimeline)).toBe(12000);
    expect(scanTimeline.map((s) => `${s.kind}${s.digit ?? ""}@${s.startMs}`)).toEqual([
      "quiet@0", "countdown3@1000", "countdown2@2000", "countdown1@3000", "speak@4000",
      "after@5500", "countdown3@6500", "countdown2@7500", "countdown1@8500", "speak@9500",
      "after@11000",
    ]);
    expect(roundStartMs(scanTimeline, 1)).toBe(1000);
    expect(roundStartMs(scanTimeline, 2)).toBe(6500);
    expect(roundStartMs(scanTimeline, 3)).toBe(0);
  });

  it("answers the segment at a time and the round overlapping an interval", () => {
    expect(segmentIndexAt(scanTimeline, 0)).toBe(0);
    expect(segmentIndexAt(scanTimeline, 999.9)).toBe(0);
    expect(segmentIndexAt(scanTimeline, 1000)).toBe(1);
    expect(segmentIndexAt(scanTimeline, 50000)).toBe(10);
    expect(roundOverlapping(scanTimeline, 100, 900)).toBeNull(); // the quiet segment only
    expect(roundOverlapping(scanTimeline, 5600, 6400)).toBeNull(); // an after segment only
    expect(roundOverlapping(scanTimeline, 5600, 6600)).toBe(2);
    expect(roundOverlapping(scanTimeline, 3900, 4500)).toBe(1);
  });
});

describe("level measures", () => {
  it.each([
    [new Float32Array(2048).fill(0.5), -6.0206],
    [new Float32Array(2048), -100],
    [new Float32Array(0), -100],
    [new Float32Array(16).fill(1e-9), -100],
    [new Float32Array(8).fill(1), 0],
  ])("rmsDb %#", (block, db) => expect(rmsDb(block)).toBeCloseTo(db, 3));

  it.each([
    [-100, 0], [-60, 0], [-30, 50], [-6, 90], [0, 100], [5, 100],
  ])("levelPercent(%d) = %d", (db, pct) => expect(levelPercent(db)).toBe(pct));

  it("averages powers, not decibels", () => {
    expect(meanPowerDb([])).toBe(-100);
    expect(meanPowerDb([-20, -20])).toBeCloseTo(-20, 9);
    expect(meanPowerDb([0, -100])).toBeCloseTo(-3.0103, 3);
    expect(meanPowerDb([-200, -300])).toBe(-100);
  });

  it("lifts the sustained peak only for a level held about 200 ms", () => {
    const flat = (db: number, from: number, to: number) =>
      Array.from({ length: (to - from) / 50 + 1 }, (_, i) => ({ t: from + i * 50, db }));
    const click = flat(-60, 0, 1000).map((s) => (s.t === 500 ? { t: 500, db: -10 } : s));
    expect(sustainedPeakDb(click)).toBeCloseTo(-60, 6);
    const held = flat(-60, 0, 1000).map((s) => (s.t >= 400 && s.t <= 600 ? { ...s, db: -20 } : s));
    expect(sustainedPeakDb(held)).toBeCloseTo(-20, 6);
    expect(sustainedPeakDb([])).toBe(-100);
    expect(sustainedPeakDb([{ t: 0, db: -5 }])).toBe(-100); // one half only
    // Sparse samples: the first one past the window, within twice its length, is the second half.
    expect(sustainedPeakDb([{ t: 0, db: -30 }, { t: 350, db: -40 }])).toBeCloseTo(-40, 6);
    expect(sustainedPeakDb([{ t: 0, db: -30 }, { t: 450, db: -40 }])).toBe(-100);
  });
});

describe("scoreDevice", () => {
  it.each([
    ["speech in both rounds over -60 dB", levels(-60, -20), 40],
    ["a floor of -70 dB under quieter backgrounds", levels(-90, -75), -5],
  ])("%s", (_name, samples, score) => {
    expect(scoreDevice(samples, scanTimeline).scoreDb).toBeCloseTo(score, 6);
  });

  it("needs the input to stand out in both rounds", () => {
    const { scoreDb, rounds } = scoreDevice(levels(-60, -20, [1]), scanTimeline);
    expect(rounds.map((r) => r.round)).toEqual([1, 2]);
    expect(rounds[0]!.contrastDb).toBeCloseTo(40, 6);
    expect(scoreDb).toBeCloseTo(0, 6);
  });

  it("uses the segments' graces and sorts samples by time first", () => {
    const samples = levels(-60, -20);
    // Loud right at the start of the quiet and after segments: inside the graces, so unused.
    for (const s of samples) if (s.t <= 500 || (s.t > 5500 && s.t <= 5800)) s.db = 0;
    const shuffled = [...samples].reverse();
    const { scoreDb, rounds } = scoreDevice(shuffled, scanTimeline);
    expect(rounds[0]!.beforeDb).toBeCloseTo(-60, 6);
    expect(rounds[0]!.afterDb).toBeCloseTo(-60, 6);
    expect(scoreDb).toBeCloseTo(40, 6);
  });

  it("gives minus infinity when a set is empty", () => {
    const speakOnly = levels(-60, -20).filter((s) => s.t > 4000 && s.t <= 5500);
    expect(scoreDevice(speakOnly, scanTimeline).scoreDb).toBe(-Infinity);
    expect(scoreDevice([], []).scoreDb).toBe(-Infinity);
  });
});

describe("pickWinner", () => {
  const pick = (entries: [string, string, LevelSample[] | undefined][]) =>
    pickWinner(
      entries.map(([deviceId, label]) => ({ deviceId, label })),
      new Map(entries.filter(([, , s]) => s).map(([id, , s]) => [id, s!])),
      scanTimeline,
    );

  it.each([
    ["a clearly louder input wins by margin", [["a", "Mic A", levels(-60, -20)], ["b", "Mic B", levels(-60, -30)]], { kind: "won", deviceId: "a", via: "margin" }],
    ["two close inputs: the louder wins by tie-break", [["b", "Mic B", levels(-60, -22)], ["a", "Mic A", levels(-60, -20)]], { kind: "won", deviceId: "a", via: "tiebreak" }],
    ["equal inputs: the lower identifier wins", [["z", "Mic", levels(-60, -20)], ["m", "Mic", levels(-60, -20)]], { kind: "won", deviceId: "m", via: "tiebreak" }],
    ["a physical input beats a louder virtual one", [["v", "CABLE Output (VB-Audio)", levels(-100, -20)], ["p", "Headset", levels(-60, -20)]], { kind: "won", deviceId: "p", via: "margin" }],
    ["a virtual input wins when no physical one scores", [["v", "Stereo Mix", levels(-100, -20)], ["p", "Headset", levels(-60, -55)]], { kind: "won", deviceId: "v", via: "margin" }],
    ["nothing above 12 dB: no winner", [["a", "Mic", levels(-60, -50)]], { kind: "none" }],
    ["speech in one round only: no winner", [["a", "Mic", levels(-60, -20, [2])]], { kind: "none" }],
    ["an input without samples cannot win", [["a", "Mic", undefined]], { kind: "none" }],
    ["no inputs: no winner", [], { kind: "none" }],
  ] as [string, [string, string, LevelSample[] | undefined][], object][])("%s", (_n, entries, expected) => {
    expect(pick(entries)).toEqual(expected);
  });

  it("leaves a contender below 12 dB out of the tie-break", () => {
    // The best scores 14; a louder-peaked input scores 9 (within 6 dB) and must not win.
    const best = levels(-60, -46);
    const loudButNoisy = levels(-30, -21);
    expect(pick([["best", "Mic", best], ["noisy", "Mic 2", loudButNoisy]])).toEqual({
      kind: "won",
      deviceId: "best",
      via: "tiebreak",
    });
  });
});

describe("input filters", () => {
  it.each([
    ["CABLE Output (VB-Audio Virtual Cable)", true],
    ["VoiceMeeter Aux Output", true],
    ["Stereo Mix (Realtek)", true],
    ["What U Hear (Sound Blaster)", true],
    ["Monitor of Loopback", true],
    ["Headset Microphone (USB)", false],
    ["", false],
  ])("isVirtualInput(%j) is %s", (label, virtual) => expect(isVirtualInput(label)).toBe(virtual));

  it("keeps one entry per group, letting a real device take a pseudo entry's place", () => {
    const input = (deviceId: string, groupId: string) => ({ deviceId, label: deviceId, groupId });
    expect(
      dedupeInputs([
        input("default", "g1"),
        input("solo", ""),
        input("communications", "g1"),
        input("x1", "g1"),
        input("x2", "g1"),
        input("y1", "g2"),
        input("default", "g2"),
        input("loose", ""),
      ]).map((i) => i.deviceId),
    ).toEqual(["x1", "solo", "y1", "loose"]);
  });
});
