// Where the dispatch server is: the page's own origin when it is served from a loopback
// host, else the player's accepted override, else the origin fixed at build time.

import { RADIO_SOCKET_PATH } from "./protocol";

/** The built-in dispatch-server origin; its host is the one the desktop window's content policy names. */
export const DEFAULT_CAD_ORIGIN = "https://dispatch.quenvale.net";

/** Host names that count as loopback, compared exactly (URL host names keep IPv6 brackets). */
export const LOOPBACK_HOSTS: readonly string[] = ["localhost", "127.0.0.1", "0.0.0.0", "::1", "[::1]"];

export interface PageLocation {
  protocol: string;
  hostname: string;
  origin: string;
}

/** Set by a build with VITE_CAD_ORIGIN; absent when this module runs outside a Vite build. */
const BUILD_CAD_ORIGIN: string | undefined = (import.meta as { env?: Record<string, string | undefined> }).env
  ?.VITE_CAD_ORIGIN;

/** Why an override was refused: it is no absolute address, or it is not https (http off loopback). */
export type CadOriginRefusal = "not_a_url" | "not_https";

let acceptedOverride: string | null = null;
let refusedOverride: CadOriginRefusal | null = null;

/** The page's location, or null when there is none or it is incomplete. */
export function pageLocation(): PageLocation | null {
  const location = (globalThis as { location?: Partial<Record<keyof PageLocation, unknown>> }).location;
  if (!location) return null;
  const { protocol, hostname, origin } = location;
  if (typeof protocol !== "string" || typeof hostname !== "string" || typeof origin !== "string") return null;
  if (origin === "") return null;
  return { protocol, hostname, origin };
}

export function isLoopbackPage(location: PageLocation): boolean {
  return (location.protocol === "http:" || location.protocol === "https:") && LOOPBACK_HOSTS.includes(location.hostname);
}

export function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, "");
}

export function buildCadOrigin(): string {
  const built = (BUILD_CAD_ORIGIN ?? "").trim();
  return stripTrailingSlashes(built !== "" ? built : DEFAULT_CAD_ORIGIN);
}

type OverrideVerdict = { origin: string } | { refused: CadOriginRefusal } | null;

function judgeOverride(text: string): OverrideVerdict {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { refused: "not_a_url" };
  }
  if (url.hostname === "") return { refused: "not_a_url" };
  if (url.protocol === "https:") return { origin: url.origin };
  if (url.protocol === "http:" && LOOPBACK_HOSTS.includes(url.hostname)) return { origin: url.origin };
  return { refused: "not_https" };
}

/** The origin of an https address, or of an http address on a loopback host; else null. */
export function parseCadOriginOverride(text: string): string | null {
  const verdict = judgeOverride(text);
  return verdict !== null && "origin" in verdict ? verdict.origin : null;
}

export function setCadOriginOverride(text: string | null): void {
  const verdict = text === null ? null : judgeOverride(text);
  acceptedOverride = verdict !== null && "origin" in verdict ? verdict.origin : null;
  refusedOverride = verdict !== null && "refused" in verdict ? verdict.refused : null;
}

export function getCadOriginOverride(): string | null {
  return acceptedOverride;
}

/**
 * Why the player's override was refused, when it was and it matters: a page served from a
 * loopback host talks to its own origin whatever the override says. While this is not null
 * the radio talks to no server at all rather than to another one than the player chose.
 */
export function cadOriginRefusal(location: PageLocation | null = pageLocation()): CadOriginRefusal | null {
  if (location && isLoopbackPage(location)) return null;
  return refusedOverride;
}

export function resolveCadOrigin(location: PageLocation | null = pageLocation()): string {
  if (location && isLoopbackPage(location)) return stripTrailingSlashes(location.origin);
  return acceptedOverride ?? buildCadOrigin();
}

export function toSocketOrigin(origin: string): string {
  if (origin.startsWith("https://")) return `wss://${origin.slice("https://".length)}`;
  if (origin.startsWith("http://")) return `ws://${origin.slice("http://".length)}`;
  return origin;
}

const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/**
 * Percent-encodes text as a URI component. A lone surrogate, which has no UTF-8 form,
 * is encoded as U+FFFD instead of failing.
 */
export function encodeUriComponent(text: string): string {
  return encodeURIComponent(text.replace(LONE_SURROGATE, "\ufffd"));
}

export function radioSocketUrl(token: string | null, location: PageLocation | null = pageLocation()): string {
  const base = toSocketOrigin(resolveCadOrigin(location)) + RADIO_SOCKET_PATH;
  return token ? `${base}?token=${encodeUriComponent(token)}` : base;
}
