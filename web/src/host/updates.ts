// The update check: the shell's self-updater first, then the version document on the update
// server; installing a self-update in place and restarting. Every failure on this road ends
// with no update found, silently.
import { isJsonObject } from "../link/json";
import { isDesktopShell, shellScript } from "./hostBridge";
import type { ShellUpdate, UpdateProgress } from "./shellScript";
import type { UpdateInfo } from "./updateInfo";

export type { UpdateProgress } from "./shellScript";

/** Set by a build with VITE_UPDATE_ORIGIN; absent when this module runs outside a Vite build. */
const BUILD_UPDATE_ORIGIN: string | undefined = (import.meta as { env?: Record<string, string | undefined> }).env
  ?.VITE_UPDATE_ORIGIN;

/** The update and web-distribution server. */
export const UPDATE_ORIGIN = (BUILD_UPDATE_ORIGIN ?? "").trim().replace(/\/+$/, "") || "https://updates.quenvale.net";

export const VERSION_DOCUMENT_PATH = "/version/latest";

/** The update the self-updater offered last, kept for the install. */
let pendingUpdate: ShellUpdate | null = null;

/** The application's version from the shell, or null (outside the shell the query fails). */
export async function getAppVersion(): Promise<string | null> {
  try {
    return await (await shellScript()).getVersion();
  } catch {
    return null;
  }
}

export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!isDesktopShell()) return null;
  return (await checkUpdater()) ?? (await fetchLatestVersion());
}

/**
 * The self-updater's update (installable in place), or null; a failure keeps a remembered update.
 * An offer of the running version or an older one is no update: installing it would restart the
 * radio at every check, or go back to an older program.
 */
export async function checkUpdater(): Promise<UpdateInfo | null> {
  let found: ShellUpdate | null;
  try {
    found = await (await shellScript()).checkUpdate();
  } catch {
    return null;
  }
  if (found !== null && !isNewerVersion(found.version, (await getAppVersion()) ?? "")) found = null;
  pendingUpdate = found;
  return found ? { version: found.version, auto: true } : null;
}

/** A newer version named by the version document, to be installed by hand; else null. */
export async function fetchLatestVersion(): Promise<UpdateInfo | null> {
  const current = await getAppVersion();
  if (current === null) return null;
  try {
    const response = await globalThis.fetch(UPDATE_ORIGIN + VERSION_DOCUMENT_PATH, { cache: "no-store" });
    if (response.status < 200 || response.status > 299) return null;
    const doc: unknown = await response.json();
    if (!isJsonObject(doc)) return null;
    const entry = doc[isMacUserAgent() ? "macos" : "windows"];
    const candidate = isJsonObject(entry) ? entry.version : undefined;
    if (typeof candidate !== "string" || !isNewerVersion(candidate, current)) return null;
    return { version: candidate, auto: false };
  } catch {
    return null;
  }
}

/**
 * Downloads and installs the remembered update, then asks for a restart unless `mayRestart`
 * says no (the caller restarts later with `relaunchApp`). False outside the shell, without a
 * remembered update or when the install fails (the program stays as it was).
 */
export async function installUpdate(
  onProgress?: (progress: UpdateProgress) => void,
  mayRestart: () => boolean = () => true,
): Promise<boolean> {
  if (!isDesktopShell() || pendingUpdate === null) return false;
  try {
    await pendingUpdate.downloadAndInstall(onProgress);
  } catch {
    return false;
  }
  if (mayRestart()) await relaunchApp();
  return true;
}

/** Asks the shell to restart the program; a refusal is ignored. */
export async function relaunchApp(): Promise<void> {
  try {
    await (await shellScript()).relaunch();
  } catch {
    // Installed all the same: the next start runs the new program.
  }
}

/** [major, minor, patch] of a version text such as "v1.4.2-beta.1", or null. */
export function parseVersion(text: string): [number, number, number] | null {
  let t = text.trim();
  if (t.startsWith("v")) t = t.slice(1);
  const cut = t.search(/[-+]/);
  if (cut >= 0) t = t.slice(0, cut);
  const parts = t.split(".");
  if (parts.length > 3) return null;
  const numbers = [0, 0, 0] as [number, number, number];
  for (let i = 0; i < parts.length; i++) {
    if (!/^\d+$/.test(parts[i]!)) return null;
    numbers[i] = Number(parts[i]);
  }
  return numbers;
}

/** True only when the candidate parses and is strictly newer than the current version. */
export function isNewerVersion(candidate: string, current: string): boolean {
  if (candidate === "" || current === "") return false;
  const a = parseVersion(candidate);
  const b = parseVersion(current);
  if (a === null || b === null) return false;
  for (let i = 0; i < 3; i++) {
    if (a[i] !== b[i]) return a[i]! > b[i]!;
  }
  return false;
}

export function isMacUserAgent(): boolean {
  const agent = (globalThis as { navigator?: { userAgent?: unknown } }).navigator?.userAgent;
  return typeof agent === "string" && /macintosh|mac os x/i.test(agent);
}
