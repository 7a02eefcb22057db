// Each audio frame of a transmission followed from the talker's capture to the listener's
// output, from the stamps of its stations (pageStamps.mjs, engineFrames.mjs,
// loopbackCapture.mjs), and each station's share of the delay, of the gaps and of the drift.

// The stations in the order a frame passes them. A frame's stamp at each is in ms since the
// epoch; a station that was not watched (the overlay's engine, a run without a capture) is left
// out of the hops, which then span it.
export const STATIONS = [
  ['worklet', 'the worklet had it (context clock)'],
  ['main', 'on the main thread'],
  ['socket', 'handed to the page socket'],
  ['engineOut', 'sent by the engine (DevTools)'],
  ['wire', 'on loopback to the server'],
  ['relayed', 'on loopback from the server'],
  ['engineIn', 'received by the engine (DevTools)'],
  ['page', "in the listener's page and jitter buffer"],
  ['scheduled', 'out of the jitter buffer, scheduled'],
  ['played', 'played (output clock)'],
];

const ORIGIN_TOLERANCE_MS = 5; // the page's clock against the capture's

/**
 * Pairs `items` with entries of `list` in order: each item with the next entry whose length is
 * its own plus `overhead` and that comes no earlier than it (within a tolerance of the two
 * clocks) and within `withinMs`. Returns the entry of each item (undefined: none).
 */
function pairInOrder(items, list, { overhead, at, withinMs = 2000 }) {
  const out = [];
  let j = 0;
  for (const item of items) {
    const from = at(item);
    if (from === undefined) {
      out.push(undefined);
      continue;
    }
    let k = j;
    while (k < list.length && list[k].t < from - ORIGIN_TOLERANCE_MS) k++;
    while (k < list.length && list[k].t <= from + withinMs && list[k].length !== item.length + overhead) k++;
    if (k < list.length && list[k].t <= from + withinMs) {
      out.push(list[k]);
      j = k + 1;
    } else {
      out.push(undefined);
    }
  }
  return out;
}

// The pairing by the overhead that pairs the most (a WebSocket header and a TLS record's own
// bytes: a few tens of bytes, the same for every message of a direction).
function pairByRecords(items, records, at) {
  let best = [];
  for (let overhead = 8; overhead <= 48; overhead++) {
    const paired = pairInOrder(items, records, { overhead, at });
    if (paired.filter(Boolean).length > best.filter(Boolean).length) best = paired;
  }
  return best;
}

/**
 * One transmission's frames with their stamps, from what was noted over it: `talker` (the
 * talking page's gates, arrivals and sends), `talkerEngine` and `listenerEngine` (DevTools
 * frames, or null), `up` and `down` (the talker's and the listener's TLS records on loopback, or
 * null), `listener` (the listening page's receipts and scheduled frames).
 */
export function followFrames({ talker, talkerEngine, up, down, listener, listenerEngine }) {
  const first = talker.sends.findLastIndex((s) => s.seq === 0);
  const sends = first < 0 ? [] : talker.sends.slice(first);
  if (!sends.length) return [];
  const gate = talker.gates.filter((g) => g.on && g.t <= sends[0].t).at(-1);
  const offsets = sends.map((s) => s.offset).filter((o) => o !== null);
  const offset = offsets.length ? Math.min(...offsets) : null;
  const engineOut = new Map((talkerEngine?.sent ?? []).map((f) => [f.seq, f.t]));
  const frames = sends.map((s) => ({
    seq: s.seq,
    length: s.length,
    worklet: gate?.at != null && offset !== null ? (gate.at + (s.seq + 1) * 0.02) * 1000 + offset : undefined,
    main: s.arrival ?? undefined,
    socket: s.t,
    engineOut: engineOut.get(s.seq),
  }));
  if (up) pairByRecords(frames, up, (f) => f.socket).forEach((r, i) => { frames[i].wire = r?.t; });
  if (down) pairByRecords(frames, down, (f) => f.wire).forEach((r, i) => { frames[i].relayed = r?.t; });
  const receipts = pairInOrder(frames, listener.received, { overhead: 0, at: (f) => f.relayed ?? f.socket });
  const engineIn = new Map((listenerEngine?.received ?? []).map((f) => [f.seq, f.t]));
  receipts.forEach((r, i) => {
    if (!r) return;
    frames[i].page = r.t;
    frames[i].engineIn = engineIn.get(r.seq);
    frames[i].heardSeq = r.seq;
  });
  // The player pops the frames in order from the lowest it holds, one scheduled buffer each
  // (a concealed frame too).
  const heard = receipts.filter(Boolean);
  if (heard.length) {
    const base = Math.min(...heard.map((r) => r.seq));
    const scheduled = listener.scheduled.filter((s) => s.t >= Math.min(...heard.map((r) => r.t)));
    for (const f of frames) {
      const s = f.heardSeq === undefined ? undefined : scheduled[f.heardSeq - base];
      if (s) Object.assign(f, { scheduled: s.t, played: s.played });
    }
  }
  return frames;
}

// The hops between the watched stations of a set of frames, each [from, to].
function hopsOf(frames) {
  const watched = STATIONS.map(([key]) => key).filter((key) => frames.some((f) => f[key] !== undefined));
  return watched.slice(1).map((to, i) => [watched[i], to]);
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * (sorted.length - 1) + 0.5))];
const ms = (v) => (v === undefined ? '-' : v.toFixed(1));

// The longest time between two frames in a row at a station.
function longestSpacing(frames, key) {
  let longest;
  for (let i = 1; i < frames.length; i++) {
    const [a, b] = [frames[i - 1][key], frames[i][key]];
    if (a !== undefined && b !== undefined) longest = Math.max(longest ?? 0, b - a);
  }
  return longest;
}

// A hop's growth over a transmission: its delay at the last frame that has both ends less its
// delay at the first. Summed over the hops, the whole path's drift.
function hopDrift(frames, [from, to]) {
  const both = frames.filter((f) => f[from] !== undefined && f[to] !== undefined);
  return both.length < 2 ? undefined : both.at(-1)[to] - both.at(-1)[from] - (both[0][to] - both[0][from]);
}

/**
 * Lines that print one condition's shares: per hop the median, 95th percentile and maximum of
 * its delay over every frame, and its drift over a transmission (median, min..max); per station
 * the longest spacing of frames in a row; and, for each transmission heard with a gap over
 * `gapMs` or a drift over `driftMs`, where each arose.
 */
export function sharesReport(transmissions, { gapMs, driftMs }) {
  const all = transmissions.flatMap((t) => t.frames);
  if (!all.length) return ['    (no frames stamped)'];
  const stations = hopsOf(all);
  // Each hop, then the whole path.
  const hops = stations.length > 1 ? [...stations, [stations[0][0], stations.at(-1)[1]]] : stations;
  const lines = ['    hop                          delay median   p95     max      drift median (min..max)'];
  for (const hop of hops) {
    const delays = all.map((f) => (f[hop[0]] !== undefined && f[hop[1]] !== undefined ? f[hop[1]] - f[hop[0]] : undefined))
      .filter((v) => v !== undefined).sort((a, b) => a - b);
    const drifts = transmissions.map((t) => hopDrift(t.frames, hop)).filter((v) => v !== undefined).sort((a, b) => a - b);
    if (!delays.length) continue;
    lines.push(`    ${`${hop[0]} > ${hop[1]}`.padEnd(28)} ${ms(pct(delays, 0.5)).padStart(8)} ${ms(pct(delays, 0.95)).padStart(7)} ${ms(delays.at(-1)).padStart(7)}   ` +
      (drifts.length ? `${ms(pct(drifts, 0.5))} (${ms(drifts[0])}..${ms(drifts.at(-1))})` : '-'));
  }
  const keys = STATIONS.map(([key]) => key).filter((key) => all.some((f) => f[key] !== undefined));
  const spacings = keys.map((key) => transmissions.map((t) => longestSpacing(t.frames, key)).filter((v) => v !== undefined).sort((a, b) => a - b));
  lines.push(`    longest spacing of frames, median (max): ${keys.map((key, i) => `${key} ${ms(pct(spacings[i], 0.5))} (${ms(spacings[i].at(-1))})`).join(', ')}`);
  transmissions.forEach((t, n) => {
    if (!((t.gap ?? 0) > gapMs || Math.abs(t.drift ?? 0) > driftMs)) return;
    lines.push(`    transmission ${n + 1} (heard gap ${ms(t.gap)}, drift ${ms(t.drift)}): longest spacing ` +
      keys.map((key) => `${key} ${ms(longestSpacing(t.frames, key))}`).join(', ') +
      '; drift ' + hopsOf(t.frames).map((hop) => `${hop[0]}>${hop[1]} ${ms(hopDrift(t.frames, hop))}`).join(', '));
  });
  return lines;
}
