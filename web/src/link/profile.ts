// The paired radio's profile from the dispatch server: its community and channel list,
// checked and labelled for the LCD, and the Preset list the radio steps through.

import { DEFAULT_CHANNEL_PLAN, LEGACY_CHANNEL_PLAN, formatKhz, type Preset } from "./audioFrame";
import { isLegacyCommunity, parseChannelAccess, type Channel, type Community } from "./communities";
import { defaultFetch, isSuccessStatus, type FetchFn, type FetchInit } from "./http";
import { isJsonObject } from "./json";
import { resolveCadOrigin } from "./origin";

export const MIN_CHANNEL_KHZ = 70000;
export const MAX_CHANNEL_KHZ = 999999;
export const PROFILE_TIMEOUT_MS = 8000;
const LABEL_LENGTH = 8;

export interface Profile {
  community: { gid: string; name: string; icon_url: string | null };
  channels: Channel[];
  rev: number;
  callsign: string | null;
}

export type ProfileResult =
  | { kind: "ok"; profile: Profile }
  | { kind: "auth" }
  | { kind: "unavailable"; status: number; error?: string };

export interface FetchProfileOptions {
  origin?: string;
  fetchFn?: FetchFn;
  timeoutMs?: number;
}

export function isAuthFailure(result: ProfileResult): boolean {
  return result.kind === "auth";
}

const NETWORK_FAILURE: ProfileResult = { kind: "unavailable", status: 0, error: "network" };
const TIMED_OUT: ProfileResult = { kind: "unavailable", status: 0, error: "timeout" };

async function requestProfile(
  url: string,
  token: string,
  fetchFn: FetchFn,
  signal: AbortSignal | undefined,
): Promise<ProfileResult> {
  const init: FetchInit = {
    method: "POST",
    credentials: "omit",
    headers: { Accept: "application/json", "Content-Type": "application/json" },
    body: JSON.stringify({ token }),
  };
  if (signal) init.signal = signal;
  let response;
  try {
    response = await fetchFn(url, init);
  } catch {
    return NETWORK_FAILURE;
  }
  const { status } = response;
  if (status === 401) return { kind: "auth" };
  if (!isSuccessStatus(status)) {
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    return isJsonObject(body) && typeof body.error === "string"
      ? { kind: "unavailable", status, error: body.error }
      : { kind: "unavailable", status };
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return NETWORK_FAILURE;
  }
  const profile = parseProfile(body);
  return profile ? { kind: "ok", profile } : { kind: "unavailable", status, error: "bad_profile" };
}

/** Asks for the profile of a device token. Never rejects: every failure is a result. */
export function fetchProfile(token: string, options: FetchProfileOptions = {}): Promise<ProfileResult> {
  const origin = options.origin ?? resolveCadOrigin();
  const fetchFn = options.fetchFn ?? defaultFetch;
  const timeoutMs = options.timeoutMs ?? PROFILE_TIMEOUT_MS;
  const controller = typeof AbortController === "function" ? new AbortController() : null;
  return new Promise((resolve) => {
    let settled = false;
    const finish = (result: ProfileResult) => {
      if (settled) return;
      settled = true;
      globalThis.clearTimeout(timer);
      resolve(result);
    };
    const timer = globalThis.setTimeout(() => {
      controller?.abort();
      finish(TIMED_OUT);
    }, timeoutMs);
    requestProfile(`${origin}/api/radio/profile`, token, fetchFn, controller?.signal).then(finish, () =>
      finish(NETWORK_FAILURE),
    );
  });
}

/** A profile with its community and at least one valid channel, or null. */
export function parseProfile(value: unknown): Profile | null {
  if (!isJsonObject(value) || !isJsonObject(value.community)) return null;
  const { gid, name, icon_url } = value.community;
  if (typeof gid !== "string") return null;
  const channels = parseChannelList(value.channels);
  if (channels.length === 0) return null;
  const { rev, callsign } = value;
  return {
    community: { gid, name: typeof name === "string" ? name : "", icon_url: typeof icon_url === "string" ? icon_url : null },
    channels,
    rev: Number.isInteger(rev) && (rev as number) >= 0 ? (rev as number) : 0,
    callsign: typeof callsign === "string" ? callsign : null,
  };
}

/** The well-formed, in-range channels of a list, first of each frequency, labelled. */
export function parseChannelList(value: unknown): Channel[] {
  if (!Array.isArray(value)) return [];
  const channels: Channel[] = [];
  const taken = new Set<number>();
  for (const entry of value) {
    if (!isJsonObject(entry)) continue;
    const khz = entry.freq_khz;
    if (typeof khz !== "number" || !Number.isInteger(khz) || khz < MIN_CHANNEL_KHZ || khz > MAX_CHANNEL_KHZ) continue;
    if (taken.has(khz)) continue;
    const access = parseChannelAccess(entry.access);
    if (access === null) continue;
    taken.add(khz);
    const name = typeof entry.name === "string" ? entry.name : "";
    channels.push({ name: channelLabel(name, khz), freq_khz: khz, access, bridged: entry.bridged === true });
  }
  return channels;
}

/**
 * The LCD label of a channel: upper case, printable ASCII only, white space collapsed,
 * at most 8 characters; the formatted frequency when nothing is left.
 */
export function channelLabel(name: string, khz: number): string {
  const label = name
    .toUpperCase()
    .replace(/[^\x20-\x7e]/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, LABEL_LENGTH)
    .trim();
  return label !== "" ? label : formatKhz(khz);
}

export function channelToPreset(channel: Channel): Preset {
  return {
    label: channelLabel(channel.name, channel.freq_khz),
    freqKhz: channel.freq_khz,
    secure: channel.access !== "open",
    bridged: channel.bridged,
  };
}

/** The community's own channels, else the legacy plan (legacy or no community) or the default plan. */
export function presetsForCommunity(community: Pick<Community, "gid" | "channels"> | null): readonly Preset[] {
  if (community && Array.isArray(community.channels) && community.channels.length > 0) {
    return community.channels.map(channelToPreset);
  }
  return !community || isLegacyCommunity(community.gid) ? LEGACY_CHANNEL_PLAN : DEFAULT_CHANNEL_PLAN;
}
