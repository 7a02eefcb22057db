// Where mouth-to-ear time goes: a page script that stamps every step of a transmission on one
// clock shared by all pages of the browser (performance.timeOrigin + performance.now()), and the
// arithmetic that turns the stamps of one transmission into stages.

/**
 * Runs before the page's scripts. Stamps, without changing what the page does:
 * - the capture worklet's gate messages and the frames it posts (a wrapped AudioWorkletNode);
 * - each binary audio frame sent and received on a WebSocket, by its sequence number;
 * - each 20 ms frame buffer the player starts: when, the audio clock then, and the audio
 *   clock's output timestamp (what the output is playing at which time);
 * - every run of a 20 ms interval timer (the player's scheduling tick).
 */
export function stageTaps() {
  const wall = () => performance.timeOrigin + performance.now();
  const s = { gates: [], frames: [], sent: [], received: [], starts: [], ticks: [], contexts: [] };
  window.__qvStages = s;
  const keep = (list, item) => {
    list.push(item);
    if (list.length > 20000) list.splice(0, 5000);
  };

  const Worklet = window.AudioWorkletNode;
  if (Worklet) {
    window.AudioWorkletNode = class extends Worklet {
      constructor(...args) {
        super(...args);
        const ctx = args[0];
        this.port.addEventListener("message", (e) => {
          if (e.data instanceof Int16Array) keep(s.frames, { at: wall(), audio: ctx.currentTime });
        });
        const post = this.port.postMessage.bind(this.port);
        this.port.postMessage = (message, ...rest) => {
          if (message && typeof message.transmitting === "boolean") keep(s.gates, { at: wall(), open: message.transmitting });
          return post(message, ...rest);
        };
        s.contexts.push({ role: "capture", base: ctx.baseLatency, output: ctx.outputLatency });
      }
    };
  }

  const seqOf = (data) => {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : ArrayBuffer.isView(data) ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength) : null;
    if (!bytes || bytes.length <= 5 || bytes[0] !== 1) return null;
    return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(1, false);
  };
  const Socket = window.WebSocket;
  const send = Socket.prototype.send;
  Socket.prototype.send = function (data) {
    const seq = seqOf(data);
    if (seq !== null) keep(s.sent, { at: wall(), seq });
    return send.call(this, data);
  };
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      // Added before the page sets its handler, so it runs first.
      this.addEventListener("message", (e) => {
        const seq = seqOf(e.data);
        if (seq !== null) keep(s.received, { at: wall(), seq });
      });
    }
  };

  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when = 0, ...rest) {
    if (this.buffer && this.buffer.length === 960 && when > 0) {
      const ctx = this.context;
      const ots = ctx.getOutputTimestamp();
      keep(s.starts, { at: wall(), when, now: ctx.currentTime, otsContext: ots.contextTime, otsAt: performance.timeOrigin + ots.performanceTime });
      if (!s.contexts.some((c) => c.role === "player")) s.contexts.push({ role: "player", base: ctx.baseLatency, output: ctx.outputLatency });
    }
    return start.call(this, when, ...rest);
  };

  const interval = window.setInterval;
  window.setInterval = function (fn, ms, ...rest) {
    if (ms === 20 && typeof fn === "function") {
      return interval.call(this, (...a) => {
        keep(s.ticks, wall());
        return fn(...a);
      }, ms, ...rest);
    }
    return interval.call(this, fn, ms, ...rest);
  };
}

export async function readStages(page) {
  return page.evaluate(() => window.__qvStages);
}

const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};

/**
 * The stages of one transmission (talker A's stamps, listener B's stamps, the wall-clock span
 * it was sent in), all in ms. The first frame sets the delay of the whole transmission while
 * later frames follow it back to back; a queue that runs dry adds its gap to every later frame.
 */
export function transmissionStages(a, b, from, to) {
  const gate = a.gates.filter((g) => g.open && g.at <= from + 50).at(-1);
  if (!gate) return null;
  const frames = a.frames.filter((f) => f.at > gate.at && f.at < to + 100);
  const sent = a.sent.filter((x) => x.at > gate.at && x.at < to + 100);
  const sentAt = new Map(sent.map((x) => [x.seq, x.at]));
  const received = b.received.filter((x) => x.at > gate.at && x.at < to + 1000);
  const recvAt = new Map();
  for (const x of received) if (!recvAt.has(x.seq)) recvAt.set(x.seq, x.at);
  const starts = b.starts.filter((x) => x.at > gate.at && x.at < to + 1500);
  if (!frames.length || !sentAt.has(0) || !starts.length) return null;

  // The first buffer played is the lowest sequence number that arrived (frame 0 unless it was
  // lost before the transmission began on B).
  const firstSeq = Math.min(...recvAt.keys());
  const first = starts[0];
  const presentAt = (x, when) => x.otsAt + (when - x.otsContext) * 1000;
  const tick = b.ticks.find((t) => t >= recvAt.get(firstSeq) + 60 - 0.5);
  const stage = {
    capture: frames[0].at - gate.at,
    encode: sentAt.get(0) - frames[0].at,
    network: median([...recvAt].filter(([seq]) => sentAt.has(seq)).map(([seq, at]) => at - sentAt.get(seq))),
    jitter: first.at - recvAt.get(firstSeq),
    tickWait: tick === undefined ? NaN : tick - (recvAt.get(firstSeq) + 60),
    lead: (first.when - first.now) * 1000,
    output: presentAt(first, first.when) - (first.at + (first.when - first.now) * 1000),
    // From the gate (where frame 0 begins, the next one 20 ms later, and so on) to the
    // output's presentation of the buffer that plays it: the first frame's, and the mean over
    // every frame of the transmission (what the listener hears; later frames are delayed by gaps).
    firstDelay: presentAt(first, first.when) - (gate.at + firstSeq * 20),
    meanDelay: starts.reduce((sum, x, i) => sum + presentAt(x, x.when) - (gate.at + (firstSeq + i) * 20), 0) / starts.length,
    // Gaps the player left on the audio clock between buffers (a queue that ran dry).
    gaps: (starts.at(-1).when - first.when) * 1000 - 20 * (starts.length - 1),
    // How far the capture fell behind the wall clock over the transmission (frames posted
    // later than 20 ms apart), and how far the output's presentation did (its clock slipping).
    captureSlip: frames.at(-1).at - frames[0].at - 20 * (frames.length - 1),
    outputSlip: presentAt(starts.at(-1), starts.at(-1).when) - presentAt(first, starts.at(-1).when),
    frames: starts.length,
  };
  return stage;
}

/**
 * Interval between ticks of the 20 ms timer within the given [from, to] spans (wall-clock ms):
 * median, 99th percentile and worst, in ms.
 */
export function tickSlack(ticks, spans) {
  const d = [];
  const inside = (t) => spans.some(([from, to]) => t >= from && t <= to);
  for (let i = 1; i < ticks.length; i++) if (inside(ticks[i - 1]) && inside(ticks[i])) d.push(ticks[i] - ticks[i - 1]);
  d.sort((x, y) => x - y);
  return { median: median(d), p99: d[Math.floor(d.length * 0.99)], worst: d.at(-1) };
}

export { median };
