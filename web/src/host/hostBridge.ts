// The front end's only road to the native host: one small operation per host command and per
// host event. Outside the desktop shell each one degrades to its fixed default, and no
// operation throws: a failed command, a reply of the wrong shape or a failure to load the
// shell's script interface all give the operation's default.
import { shellGlobal } from "./shellGlobal";
import { DEFAULT_PTT_CATALOG, parseBinding, parseCatalog, type Binding, type PttCatalogEntry } from "./talkKey";

/** What every subscription resolves to: ends the subscription. */
export type Unsubscribe = () => void;

export type HostReply = { ok: true; value: unknown } | { ok: false; error: unknown };

const NO_OP: Unsubscribe = () => undefined;

/** True when the desktop shell's script bridge is in this page; asked afresh on every call. */
export function isDesktopShell(): boolean {
  return shellGlobal() !== undefined;
}

/** The shell's script interface, loaded on first use (the module system keeps it). */
export function shellScript(): Promise<typeof import("./shellScript")> {
  return import("./shellScript");
}

/** Invokes a host command; every failure, the loading of the script interface included, is an error reply. */
export async function callHost(name: string, args?: Record<string, unknown>): Promise<HostReply> {
  try {
    const script = await shellScript();
    return { ok: true, value: await script.invoke(name, args) };
  } catch (error) {
    return { ok: false, error };
  }
}

/** Listens to a host event; the handler gets the payload. A listener that cannot be made is a no-op. */
export async function listenHost(event: string, handler: (payload: unknown) => void): Promise<Unsubscribe> {
  if (!isDesktopShell()) return NO_OP;
  try {
    const script = await shellScript();
    return await script.listen(event, (record) => handler(record.payload));
  } catch {
    return NO_OP;
  }
}

async function callIfShell(name: string, args?: Record<string, unknown>): Promise<HostReply> {
  if (!isDesktopShell()) return { ok: false, error: "not in the desktop shell" };
  return callHost(name, args);
}

export interface HitBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The radio's hit rectangle and the parts of its outline (the only places that take the mouse). */
export async function setHitRect(x: number, y: number, width: number, height: number, parts: readonly HitBox[] = []): Promise<void> {
  await callIfShell("set_hit_rect", { x, y, width, height, parts });
}

export async function quitApp(): Promise<boolean> {
  return (await callIfShell("quit_app")).ok;
}

export async function getPttCatalog(): Promise<readonly PttCatalogEntry[]> {
  const reply = await callIfShell("get_ptt_catalog");
  return (reply.ok && parseCatalog(reply.value)) || DEFAULT_PTT_CATALOG;
}

/** The installed talk key, or null when none is installed, outside the shell or on failure. */
export async function getPttBinding(): Promise<Binding | null> {
  const reply = await callIfShell("get_ptt_binding");
  return reply.ok ? parseBinding(reply.value) : null;
}

export async function setPttBinding(binding: Binding): Promise<boolean> {
  return (await callIfShell("set_ptt_binding", { binding })).ok;
}

export async function setPttEnabled(enabled: boolean): Promise<void> {
  await callIfShell("set_ptt_enabled", { enabled });
}

export async function setPttCaptureMode(enabled: boolean): Promise<void> {
  await callIfShell("set_ptt_capture_mode", { enabled });
}

export async function reportDiagnostics(text: string): Promise<void> {
  await callIfShell("report_diagnostics", { text });
}

export async function resetWebviewPermissions(): Promise<boolean> {
  if (!isDesktopShell()) return false;
  const reply = await callHost("reset_webview_permissions");
  if (!reply.ok) console.error("[shell] reset_webview_permissions failed:", reply.error);
  return reply.ok;
}

/**
 * Opens a URL outside the radio: the host's own command, then the shell's URL opener, then
 * (outside the shell or when both failed) a new browsing context. True when one route worked.
 */
export async function openExternal(url: string): Promise<boolean> {
  if (isDesktopShell()) {
    if ((await callHost("open_external", { url })).ok) return true;
    try {
      await (await shellScript()).openUrl(url);
      return true;
    } catch {
      // On to the browser route.
    }
  }
  return openInBrowser(url);
}

function openInBrowser(url: string): boolean {
  try {
    const open = (globalThis as { open?: unknown }).open;
    if (typeof open !== "function") return false;
    const opened: unknown = open.call(globalThis, url, "_blank");
    if (!opened) return false;
    try {
      (opened as { opener: unknown }).opener = null;
    } catch {
      // The new window keeps its link back; it still opened.
    }
    return true;
  } catch {
    return false;
  }
}

/** The press and release of the talk key; the one unsubscribe ends both listeners. */
export async function onPttPressRelease(onPress: () => void, onRelease: () => void): Promise<Unsubscribe> {
  const press = await listenHost("ptt://press", () => onPress());
  const release = await listenHost("ptt://release", () => onRelease());
  return () => {
    press();
    release();
  };
}

/** The key captured while capture mode is on; a payload that is not a binding is dropped. */
export function onPttCapture(callback: (binding: Binding) => void): Promise<Unsubscribe> {
  return listenHost("ptt://capture", (payload) => {
    const binding = parseBinding(payload);
    if (binding !== null) callback(binding);
  });
}

export function onOverlayToggle(callback: () => void): Promise<Unsubscribe> {
  return listenHost("overlay://toggle", () => callback());
}

export function onDiagnosticsRequest(callback: () => void): Promise<Unsubscribe> {
  return listenHost("diagnostics://request", () => callback());
}

/**
 * The description of the source the sound server moved the radio's recording to. Only the
 * Linux shell sends it, since there the web engine keeps the track as it was; on Windows the
 * engine follows its devices itself and no event comes.
 */
export function onMicrophoneMoved(callback: (description: string) => void): Promise<Unsubscribe> {
  return listenHost("microphone://moved", (payload) => {
    const description = (payload as { description?: unknown } | null)?.description;
    if (typeof description === "string" && description !== "") callback(description);
  });
}

/**
 * The sound server moved the radio's recording off a source that went away (Linux shell only).
 * The browser's list of devices, read after the device came straight back, cannot show it.
 */
export function onMicrophoneGone(callback: () => void): Promise<Unsubscribe> {
  return listenHost("microphone://gone", () => callback());
}

export function onPairingReset(callback: () => void): Promise<Unsubscribe> {
  return listenHost("pairing://reset", () => callback());
}
