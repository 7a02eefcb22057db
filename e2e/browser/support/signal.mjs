// Comparing what came out with what went in, robust to gain, noise suppression and delay: the
// short-time level contours (10 ms frames, in dB above a -60 dB floor) are correlated at the best
// alignment.

const FRAME = 480;

export function levelContour(samples, frame = FRAME) {
  const out = new Float64Array(Math.floor(samples.length / frame));
  for (let f = 0; f < out.length; f++) {
    let sum = 0;
    for (let i = f * frame; i < (f + 1) * frame; i++) sum += samples[i] * samples[i];
    const db = 10 * Math.log10(sum / frame + 1e-12);
    out[f] = Math.max(-60, db);
  }
  return out;
}

function pearson(a, b) {
  const n = Math.min(a.length, b.length);
  let ma = 0, mb = 0;
  for (let i = 0; i < n; i++) { ma += a[i]; mb += b[i]; }
  ma /= n; mb /= n;
  let ab = 0, aa = 0, bb = 0;
  for (let i = 0; i < n; i++) {
    const x = a[i] - ma, y = b[i] - mb;
    ab += x * y; aa += x * x; bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / Math.sqrt(aa * bb) : 0;
}

/**
 * The best correlation of `heard`'s contour with a stretch of `source`'s contour, the source
 * taken as looping (the fake microphone repeats its file). Returns { r, lagFrames }.
 */
export function bestContourMatch(heard, source, { loop = true } = {}) {
  const h = levelContour(heard);
  const s = levelContour(source);
  let best = { r: -1, lagFrames: 0 };
  const lags = loop ? s.length : Math.max(1, s.length - h.length + 1);
  for (let lag = 0; lag < lags; lag++) {
    const window = new Float64Array(h.length);
    for (let i = 0; i < h.length; i++) {
      const j = lag + i;
      window[i] = loop ? s[j % s.length] : s[j] ?? -60;
    }
    const r = pearson(h, window);
    if (r > best.r) best = { r, lagFrames: lag };
  }
  return best;
}

/** The best correlation of two contours with `b` delayed by 0 to maxLag frames. */
export function contourCorrelation(a, b, maxLag = 50) {
  const ca = levelContour(a);
  const cb = levelContour(b);
  let best = -1;
  for (let lag = 0; lag <= maxLag; lag++) best = Math.max(best, pearson(ca, cb.subarray(lag)));
  return best;
}

export function rms(samples) {
  let s = 0;
  for (const x of samples) s += x * x;
  return Math.sqrt(s / Math.max(1, samples.length));
}

/**
 * The level (dB, floored at -60) of recorded blocks, each [callback time, samples, audio-clock
 * time, sample rate] in ms and Hz, on a 10 ms grid of the wall clock from `from` to `to`. A busy
 * main thread runs callbacks late and in bunches, so each block is placed by its audio-clock time,
 * carried to the wall clock by the least delayed callback of the blocks given. Each cell is the
 * mean power of the samples that fall in it: blocks are not 10 ms long, so a cell may take
 * samples of two blocks, and only a stretch with no samples at all (nothing was recorded, as
 * while the context slept) reads as the floor.
 */
export function levelGrid(blocks, from, to) {
  const cells = Math.ceil((to - from) / 10);
  const power = new Float64Array(cells);
  const count = new Float64Array(cells);
  const offset = Math.min(...blocks.map(([at, , time]) => at - time));
  for (const [, samples, time, rate] of blocks) {
    const start = (time + offset - from) / 10;
    const step = 100 / rate;
    for (let k = 0; k < samples.length; k++) {
      const i = Math.floor(start + k * step);
      if (i >= 0 && i < cells) {
        power[i] += samples[k] * samples[k];
        count[i] += 1;
      }
    }
  }
  return power.map((p, i) => (count[i] > 0 ? Math.max(-60, 10 * Math.log10(p / count[i] + 1e-12)) : -60));
}

/**
 * The best correlation of an input grid with an output grid delayed by `minLag` to `maxLag`
 * cells, and that lag: { r, lag }.
 */
export function bestLag(input, output, maxLag, minLag = 0) {
  let best = { r: -1, lag: minLag };
  for (let lag = minLag; lag <= maxLag; lag++) {
    const r = pearson(input, output.subarray(lag));
    if (r > best.r) best = { r, lag };
  }
  return best;
}

/**
 * Where in `source` the first `length` samples of `heard` come from, by their level contours
 * in 5 ms frames: the offset (in samples, a millisecond apart) at which the two contours
 * correlate best, and that correlation.
 */
export function bestContourPlace(heard, source, length) {
  const frame = 240;
  const h = levelContour(heard.subarray(0, length), frame);
  let best = { r: -1, offset: 0 };
  for (let off = 0; off + length <= source.length; off += 48) {
    const r = pearson(h, levelContour(source.subarray(off, off + length), frame));
    if (r > best.r) best = { r, offset: off };
  }
  return best;
}
