// Per-frame stamps taken inside a radio's page, put in after the page has loaded (the overlay's
// page is reached only through the inspector), by wrapping the few built-in calls the audio
// path goes through. Every time is in ms since the epoch (the page's clock from its time origin).
//
// A talking page notes each gate message posted to the capture worklet (its `at`, a moment on
// the context's clock), each frame the worklet hands the main thread, and each audio frame
// handed to the page's WebSocket, with a reading of the capture context's clock against the
// page's made as it is sent. A listening page notes each audio frame its WebSocket delivers
// (the jitter buffer takes it in the same task) and each decoded frame the player schedules:
// when, and at what moment of the output clock it plays.

/**
 * Runs in the page: starts noting the stamps of a "talker" in window.__qvTalkStamps, or of a
 * "listener" in window.__qvListenStamps.
 */
export function stampPage(role) {
  const name = role === 'talker' ? '__qvTalkStamps' : '__qvListenStamps';
  if (window[name]) return true;
  const clock = () => performance.timeOrigin + performance.now();
  // Calls `note(event, data)` the first time each message's data is read: the page reads it as
  // its handler starts.
  const wrapData = (note) => {
    const seen = new WeakSet();
    const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, 'data');
    if (!data?.get) return;
    Object.defineProperty(MessageEvent.prototype, 'data', {
      configurable: true,
      get() {
        const value = data.get.call(this);
        if (!seen.has(this)) {
          seen.add(this);
          note(this, value);
        }
        return value;
      },
    });
  };

  if (role === 'talker') {
    const log = { gates: [], arrivals: [], sends: [] };
    window[name] = log;
    // The context whose clock was read last: in the task that delivers a frame it is the
    // capture's, read by the capture just before the frame is encoded and sent.
    let lastContext = null;
    let arrival = null;
    const time = Object.getOwnPropertyDescriptor(globalThis.BaseAudioContext?.prototype ?? {}, 'currentTime');
    if (time?.get) {
      Object.defineProperty(BaseAudioContext.prototype, 'currentTime', {
        configurable: true,
        get() {
          lastContext = this;
          return time.get.call(this);
        },
      });
    }
    wrapData((event, value) => {
      if (event.target instanceof MessagePort && value instanceof Int16Array) {
        arrival = clock();
        log.arrivals.push(arrival);
      }
    });
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (message, ...rest) {
      if (message && typeof message.transmitting === 'boolean') {
        log.gates.push({ on: message.transmitting, at: typeof message.at === 'number' ? message.at : null, t: clock() });
      }
      return post.call(this, message, ...rest);
    };
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (payload) {
      if (payload instanceof Uint8Array && payload[0] === 1 && payload.length > 5) {
        const t = clock();
        const seq = new DataView(payload.buffer, payload.byteOffset, payload.byteLength).getUint32(1);
        // The page's clock less the context's, read now.
        const ctx = lastContext;
        const offset = ctx && ctx.state === 'running' ? t - time.get.call(ctx) * 1000 : null;
        log.sends.push({ seq, t, length: payload.length, arrival, offset });
        arrival = null;
      }
      return send.call(this, payload);
    };
    return true;
  }

  const log = { received: [], scheduled: [] };
  window[name] = log;
  wrapData((event, value) => {
    if (event.target instanceof WebSocket && value instanceof ArrayBuffer && value.byteLength > 5) {
      const bytes = new DataView(value);
      if (bytes.getUint8(0) === 1) log.received.push({ seq: bytes.getUint32(1), t: clock(), length: value.byteLength });
    }
  });
  // The player schedules each decoded (or concealed) 20 ms frame as a buffer of its own at a
  // moment of the audio clock; the output clock says when that moment is heard.
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    if (typeof when === 'number' && this.buffer?.length === 960) {
      const t = clock();
      const out = this.context.getOutputTimestamp?.();
      const played = out && out.contextTime > 0
        ? performance.timeOrigin + out.performanceTime + (when - out.contextTime) * 1000
        : t + (when - this.context.currentTime) * 1000;
      log.scheduled.push({ t, played });
    }
    return start.call(this, when, ...rest);
  };
  return true;
}

/** The stamps noted since `from` (epoch ms), and those older dropped from the page. */
export function takeStamps(name, from) {
  const log = window[name];
  if (!log) return null;
  const out = {};
  for (const [key, list] of Object.entries(log)) {
    const stamp = (entry) => (typeof entry === 'number' ? entry : entry.t);
    out[key] = list.filter((entry) => stamp(entry) >= from);
    log[key] = out[key];
  }
  return out;
}
