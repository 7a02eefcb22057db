// The product's own page in web mode, driven only through the radio's controls, with what it
// plays and what its microphone takes in recorded inside the page.
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const WebSocket = require("ws");

/**
 * Runs before the page's scripts: the first node connected to an audio destination is also
 * recorded (with the wall-clock time of each block), and so is the capture's microphone source, so a
 * test can compare what a radio took in with what another one played. `silentMic` adds a
 * second microphone, "Desk Mic (silent)", that delivers silence.
 */
function pageTaps({ silentMic }) {
  const taps = { out: [], in: [], contexts: [] };
  window.__qvTaps = taps;
  // Each block with the page's time of its callback and its audio-clock time (a script
  // processor, as the pages' policy admits no worklet of the test's own).
  // The taps' own connections go past the hook below: the microphone's tap feeds the
  // destination of its context (the capture's, or a set-up scan's that closes when the scan
  // ends), which must never be taken for what the page plays.
  const connect = AudioNode.prototype.connect;
  const record = (ctx, node, into) => {
    const tap = ctx.createScriptProcessor(512, 1, 1);
    tap.onaudioprocess = (e) => {
      into.push({ at: Date.now(), time: e.playbackTime, rate: e.inputBuffer.sampleRate, samples: e.inputBuffer.getChannelData(0).slice() });
      if (into.length > 30000) into.splice(0, 6000);
    };
    connect.call(node, tap);
    connect.call(tap, ctx.destination);
    return tap;
  };
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (target instanceof AudioDestinationNode && !taps.outContext) {
      taps.outContext = this.context;
      record(this.context, this, taps.out);
    }
    return result;
  };
  // The capture's context is the first to take a microphone source; it makes a new source of
  // the same stream each time it wakes, and the newest one is recorded.
  let inContext = null;
  let inTap = null;
  const createSource = AudioContext.prototype.createMediaStreamSource;
  AudioContext.prototype.createMediaStreamSource = function (stream) {
    const source = createSource.call(this, stream);
    inContext ??= this;
    if (this === inContext) {
      inTap?.disconnect();
      inTap = record(this, source, taps.in);
    }
    return source;
  };
  if (silentMic) {
    const SILENT = { deviceId: "qv-silent-mic", groupId: "qv-silent", kind: "audioinput", label: "Desk Mic (silent)" };
    const media = navigator.mediaDevices;
    const enumerate = media.enumerateDevices.bind(media);
    media.enumerateDevices = async () => [...(await enumerate()), { ...SILENT, toJSON: () => SILENT }];
    const gum = media.getUserMedia.bind(media);
    media.getUserMedia = async (constraints) => {
      const wanted = constraints?.audio?.deviceId;
      const id = typeof wanted === "object" ? wanted?.exact ?? wanted?.ideal : wanted;
      if (id !== SILENT.deviceId) return gum(constraints);
      const ctx = new AudioContext();
      const dest = ctx.createMediaStreamDestination();
      const gain = ctx.createGain();
      gain.gain.value = 0;
      const osc = ctx.createOscillator();
      osc.connect(gain);
      gain.connect(dest);
      osc.start();
      return dest.stream;
    };
  }
}

export class Radio {
  constructor(name, context, page) {
    this.name = name;
    this.context = context;
    this.page = page;
  }

  /**
   * `taps: false` leaves out the recording of what the page plays and takes in (a bench that
   * measures what the page costs must not pay for the recording); the helpers that read what
   * was heard then have nothing to read.
   */
  static async open(browser, origin, name, { silentMic = false, initScripts = [], viewport, taps = true } = {}) {
    const context = await browser.newContext(viewport ? { viewport } : {});
    if (taps) await context.addInitScript(pageTaps, { silentMic });
    for (const script of initScripts) await context.addInitScript(script);
    const page = await context.newPage();
    page.on("pageerror", (error) => console.error(`[${name}] ${error.message}`));
    await page.goto(`${origin}/`);
    await page.locator(".rad-screen").waitFor();
    return new Radio(name, context, page);
  }

  /** The LCD's text, one line per element, as the player reads it. */
  async lcd() {
    return (await this.page.locator(".rad-screen").innerText()).replace(/\s+/g, " ").trim();
  }

  /** Waits until the LCD's text matches. */
  async waitLcd(pattern, timeout = 15000) {
    const end = Date.now() + timeout;
    let text = "";
    while (Date.now() < end) {
      text = await this.lcd();
      if (pattern.test(text)) return text;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`${this.name}: the LCD never matched ${pattern}; it shows "${text}"`);
  }

  button(label) {
    return this.page.getByRole("button", { name: label, exact: true });
  }

  async press(label) {
    await this.button(label).click();
  }

  /** Holds a control with the mouse for `ms`. */
  async hold(label, ms) {
    await this.down(label);
    await new Promise((r) => setTimeout(r, ms));
    await this.page.mouse.up();
  }

  /** Moves the mouse onto the middle of a control. */
  async pointAt(label) {
    const box = await this.button(label).boundingBox();
    await this.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  }

  /** Presses the mouse on a control, or where it is without one. */
  async down(label) {
    if (label !== undefined) await this.pointAt(label);
    await this.page.mouse.down();
  }

  async up() {
    await this.page.mouse.up();
  }

  /**
   * What the page played (or took in) between two wall-clock times: one array of samples, and
   * the blocks as [callback time, samples, audio-clock time in ms, sample rate].
   */
  async heard(from, to, which = "out") {
    const blocks = await this.page.evaluate(
      ([a, b, w]) =>
        window.__qvTaps[w].filter((x) => x.at >= a && x.at < b).map((x) => [x.at, Array.from(x.samples), x.time * 1000, x.rate]),
      [from, to, which],
    );
    return { blocks, samples: Float32Array.from(blocks.flatMap(([, s]) => s)) };
  }

  /** The state of the audio context whose output is recorded (the player's). */
  outputState() {
    return this.page.evaluate(() => window.__qvTaps.outContext?.state ?? null);
  }

  /** Waits until the player's context has fallen asleep: all it was given has been played. */
  async waitOutputAsleep(ms) {
    await this.page.waitForFunction(() => window.__qvTaps.outContext?.state === "suspended", null, { timeout: ms });
  }

  async close() {
    await this.context.close();
  }
}

// The tag PAIR, the DEV flag and the version may stand before the code; the approval address
// after it when the page did not open by itself.
export const CODE_SHOWN = /^PAIR .*?(\S+) (?:\S*\/\S* )?(APPROVE IN|TAP CODE)/;

/** The pairing code an unpaired radio shows. */
export async function pairingCode(radio) {
  return CODE_SHOWN.exec(await radio.waitLcd(CODE_SHOWN, 30000))[1];
}

/**
 * Runs before the page's scripts: the page's own `window.open` gets nothing back, as from a
 * phone browser's pop-up blocker; a link the player taps still opens its new window.
 */
export function blockPopups() {
  window.open = () => null;
}

/**
 * Pairs an unpaired radio whose approval page could not pop up: the player taps the code on the
 * LCD, which opens the server's approval page in a new window, and enters the unit key there.
 * The tap, the radio's first gesture, leaves the code as it was: the page approves that code.
 */
export async function pairByTap(radio, key) {
  const code = CODE_SHOWN.exec(await radio.waitLcd(/TAP CODE TO APPROVE/, 30000))[1];
  // A person takes a moment to tap: the player is up first, its audio context held back until
  // a gesture, and the tap on the code (which opens another window) is that gesture.
  await radio.page.waitForFunction(() => window.__qvTaps?.outContext !== undefined, null, { timeout: 30000 });
  const [approval] = await Promise.all([
    radio.context.waitForEvent("page"),
    radio.page.locator(".rad-lcd-link").click(),
  ]);
  await approval.waitForLoadState();
  const asked = new URL(approval.url()).searchParams.get("code");
  if (asked !== code) throw new Error(`${radio.name}: the code link opened ${asked}, the LCD showed ${code}`);
  await approval.fill("#key", key);
  await approval.click("button[type=submit]");
  await approval.getByText("Radio approved").waitFor();
  await approval.close();
  const after = CODE_SHOWN.exec(await radio.lcd())?.[1];
  if (after !== undefined && after !== code) throw new Error(`${radio.name}: the LCD moved on to ${after}`);
  return code;
}

/**
 * Runs before the page's scripts: `window.__qvUnplug()` pulls the microphone the radio captures
 * from, as far as the page can tell: the device leaves the list, opening it fails, its track
 * ends, and the media devices report a change.
 */
export function unpluggableMic() {
  const media = navigator.mediaDevices;
  const gone = new Set();
  let last = null;
  const enumerate = media.enumerateDevices.bind(media);
  media.enumerateDevices = async () => (await enumerate()).filter((d) => !gone.has(d.deviceId));
  const gum = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    const wanted = constraints?.audio?.deviceId;
    const id = typeof wanted === "object" ? wanted?.exact ?? wanted?.ideal : wanted;
    if (gone.has(id)) throw new DOMException("Requested device not found", "NotFoundError");
    const stream = await gum(constraints);
    if (constraints?.audio?.echoCancellation !== false) last = stream;
    return stream;
  };
  window.__qvUnplug = () => {
    const track = last?.getAudioTracks()[0];
    if (!track) return null;
    const id = track.getSettings().deviceId;
    gone.add(id);
    track.stop();
    track.dispatchEvent(new Event("ended"));
    media.dispatchEvent(new Event("devicechange"));
    return track.label;
  };
}

/** A dispatcher's socket, signed in with its unit key. */
export class Dispatcher {
  constructor(socket) {
    this.socket = socket;
    this.messages = [];
    socket.on("message", (data, binary) => {
      if (!binary) this.messages.push(JSON.parse(data.toString()));
    });
  }

  static async connect(origin, key) {
    const socket = new WebSocket(`${origin.replace("http", "ws")}/dispatch/ws`);
    await new Promise((done, fail) => {
      socket.once("open", done);
      socket.once("error", fail);
    });
    const d = new Dispatcher(socket);
    await d.request("auth", { key }, "auth_ok");
    return d;
  }

  async request(type, data, answer) {
    const seen = this.messages.length;
    this.socket.send(JSON.stringify(data === undefined ? { type } : { type, data }));
    const end = Date.now() + 5000;
    while (Date.now() < end) {
      const got = this.messages.slice(seen).find((m) => m.type === answer || m.type === "error");
      if (got) {
        if (got.type === "error") throw new Error(`${type}: ${JSON.stringify(got)}`);
        return got;
      }
      await new Promise((r) => setTimeout(r, 20));
    }
    throw new Error(`no ${answer} to ${type}`);
  }

  close() {
    this.socket.close();
  }
}
