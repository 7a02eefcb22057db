// Web mode: the radio in a phone browser, zoomed to fit the window and keeping the screen awake.
// Inside the desktop shell none of this runs and the page fills the overlay window.

import { isDesktopShell } from "../host/hostBridge";

/** The radio's design size in CSS pixels. */
export const RADIO_DESIGN_WIDTH = 220;
export const RADIO_DESIGN_HEIGHT = 648;
/** Room left around the radio in each direction. */
const WEB_MARGIN = 32;
const MIN_ZOOM = 0.2;

/** Sets the radio's zoom ("--rad-web-zoom" on the root element) from the window's size. */
export function fitWebZoom(win: Window = window): void {
  const w = win.innerWidth;
  const h = win.innerHeight;
  if (!(w > 0) || !(h > 0)) return;
  const z = Math.min((w - WEB_MARGIN) / RADIO_DESIGN_WIDTH, (h - WEB_MARGIN) / RADIO_DESIGN_HEIGHT, 1);
  win.document.documentElement.style.setProperty("--rad-web-zoom", z < MIN_ZOOM ? "1" : String(z));
}

interface WakeLockSentinelLike {
  released?: boolean;
  release(): Promise<void>;
  addEventListener?(type: "release", listener: () => void): void;
}
interface WakeLockLike {
  request(type: "screen"): Promise<WakeLockSentinelLike>;
}

let wakeLock: WakeLockSentinelLike | null = null;
let wakeLockPending = false;

/** Asks for a screen wake lock when the browser offers one; a refusal leaves none held. */
export async function requestWakeLock(nav: Navigator = navigator): Promise<void> {
  const api = (nav as Navigator & { wakeLock?: WakeLockLike }).wakeLock;
  if (!api || wakeLock || wakeLockPending) return;
  wakeLockPending = true;
  try {
    const lock = await api.request("screen");
    wakeLock = lock;
    // A lock the browser lets go of (the page was hidden) is asked for again once visible.
    lock.addEventListener?.("release", () => {
      if (wakeLock === lock) wakeLock = null;
    });
  } catch {
    wakeLock = null;
  } finally {
    wakeLockPending = false;
  }
}

function releaseWakeLock(): void {
  const lock = wakeLock;
  wakeLock = null;
  lock?.release().catch(() => undefined);
}

/**
 * Prepares the page for a phone browser: the "is-web" layout, the zoom kept fitted to the window
 * and a screen wake lock. Does nothing inside the desktop shell. Returns the undoing operation.
 */
export function startWebMode(win: Window = window, insideShell: boolean = isDesktopShell()): () => void {
  if (insideShell) return () => undefined;
  const doc = win.document;
  const root = doc.documentElement;
  root.classList.add("is-web");
  const fit = () => fitWebZoom(win);
  fit();

  const undo: (() => void)[] = [];
  const on = (target: EventTarget | null | undefined, type: string, listener: () => void) => {
    if (!target) return;
    target.addEventListener(type, listener);
    undo.push(() => target.removeEventListener(type, listener));
  };
  const Observer = (win as Window & typeof globalThis).ResizeObserver;
  if (typeof Observer === "function") {
    const observer = new Observer(fit);
    observer.observe(root);
    undo.push(() => observer.disconnect());
  }
  on(win, "resize", fit);
  on(win, "orientationchange", fit);
  on(win.visualViewport, "resize", fit);
  on(win, "load", fit);
  let stopped = false;
  doc.fonts?.ready.then(() => {
    if (!stopped) fit();
  });
  const frame = win.requestAnimationFrame(() => {
    const second = win.requestAnimationFrame(fit);
    undo.push(() => win.cancelAnimationFrame(second));
  });
  undo.push(() => win.cancelAnimationFrame(frame));

  const nav = win.navigator;
  void requestWakeLock(nav);
  on(doc, "visibilitychange", () => {
    if (doc.visibilityState === "visible" && !wakeLock) void requestWakeLock(nav);
  });

  return () => {
    stopped = true;
    for (const step of undo.splice(0)) step();
    releaseWakeLock();
  };
}
