// The radio's interface sounds: the transmit chirp and the emergency alarm from recorded files
// through small pools of media elements (so a cue can overlap itself), and a synthesised refusal
// tone. Cues never report anything: a cue that cannot play stays silent. The tone's context
// sleeps between tones.
import { AudioSleep } from "./audioSleep";

const TX_GRANTED_URL = new URL("./cues/radio_transmission.mp3", import.meta.url).href;
const EMERGENCY_URL = new URL("./cues/panic.mp3", import.meta.url).href;
const POOL_SIZE = 4;

interface Pool {
  elements: HTMLAudioElement[];
  next: number;
}

const pools = new Map<string, Pool>();
let unlocked = false;
// Elements whose last cue start was not refused: the unlock's own muted play must not pause
// them when it settles after the cue started. A cue the browser refused (before the first
// gesture) leaves the set, so the unlock stops it like any other element and it stays silent.
const cuedElements = new WeakSet<HTMLMediaElement>();
let toneContext: AudioContext | null = null;
const toneSleep = new AudioSleep();
let tones = 0;

function poolFor(url: string): Pool | null {
  const existing = pools.get(url);
  if (existing) return existing;
  if (typeof Audio === "undefined") return null;
  const elements: HTMLAudioElement[] = [];
  for (let i = 0; i < POOL_SIZE; i++) {
    try {
      const element = new Audio(url);
      element.preload = "auto";
      elements.push(element);
    } catch {
      break;
    }
  }
  if (elements.length === 0) return null;
  const pool = { elements, next: 0 };
  pools.set(url, pool);
  return pool;
}

function take(pool: Pool): HTMLAudioElement | null {
  const element = pool.elements[pool.next];
  if (!element) return null;
  pool.next = (pool.next + 1) % pool.elements.length;
  return element;
}

// play() gives a promise in current engines and nothing in old ones.
function startPlaying(element: HTMLAudioElement): Promise<void> {
  try {
    return Promise.resolve(element.play());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Primes every pool once, on the first user gesture, so later plays are allowed. */
export function unlockSounds(): void {
  if (unlocked) return;
  unlocked = true;
  for (const url of [TX_GRANTED_URL, EMERGENCY_URL]) {
    const pool = poolFor(url);
    for (const element of pool?.elements ?? []) {
      element.muted = true;
      startPlaying(element).then(
        () => {
          if (!cuedElements.has(element)) {
            element.pause();
            element.currentTime = 0;
          }
          element.muted = false;
        },
        () => {
          element.muted = false;
        },
      );
    }
  }
}

function playCue(url: string, volume: number): void {
  try {
    const pool = poolFor(url);
    const element = pool && take(pool);
    if (!element) return;
    element.currentTime = 0;
    element.volume = Math.min(1, Math.max(0, volume));
    element.muted = false;
    cuedElements.add(element);
    startPlaying(element).catch(() => {
      cuedElements.delete(element);
    });
  } catch {
    // silent
  }
}

export function playTxGrantedCue(): void {
  playCue(TX_GRANTED_URL, 0.7);
}

export function playEmergencyCue(): void {
  playCue(EMERGENCY_URL, 0.85);
}

/** 160 ms of low square wave, 220 Hz then 165 Hz, peaking at 0.09. */
export function playRefusalBonk(): void {
  let tone: string | null = null;
  try {
    const Ctor =
      globalThis.AudioContext ??
      (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
    if (!Ctor) return;
    if (!toneContext) {
      toneContext = new Ctor();
      toneSleep.attach(toneContext);
    }
    const ctx = toneContext;
    tone = `tone ${++tones}`;
    toneSleep.set(tone, true);
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "square";
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.frequency.setValueAtTime(220, t);
    osc.frequency.setValueAtTime(165, t + 0.07);
    gain.gain.setValueAtTime(0, t);
    gain.gain.linearRampToValueAtTime(0.09, t + 0.008);
    gain.gain.setValueAtTime(0.09, t + 0.12);
    gain.gain.linearRampToValueAtTime(0, t + 0.15);
    const playing = tone;
    osc.onended = () => toneSleep.set(playing, false);
    osc.start(t);
    osc.stop(t + 0.16);
  } catch {
    if (tone) toneSleep.set(tone, false); // silent
  }
}
