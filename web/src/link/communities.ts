// The communities this radio is paired with, kept in local storage: validation on load,
// the one-time move of the legacy single token, and the pure updates the controller
// applies. No update touches storage; each returns a file (the same value when nothing
// changes).

import { LEGACY_CHANNEL_PLAN } from "./audioFrame";
import { isJsonObject, isTextList } from "./json";
import type { PairingClaim } from "./pairing";
import { LEGACY_TOKEN_KEY, defaultStorage, type KeyValueStorage } from "./storage";

export { LEGACY_TOKEN_KEY } from "./storage";

export const COMMUNITIES_KEY = "quenvale.radio.communities";
export const LEGACY_COMMUNITY_NAME = "Velmora State Roleplay";

/**
 * The legacy community: the one server a radio was paired with before it kept several, stored
 * under the empty id. It alone takes its token from the old single-token key, its name from
 * LEGACY_COMMUNITY_NAME when the file has none, and its channels from the legacy plan (whose
 * saved channel index seeds its first channel).
 */
export const LEGACY_GID = "";

export function isLegacyCommunity(gid: string | null): boolean {
  return gid === LEGACY_GID;
}

export type ChannelAccess = "open" | string[];

export interface Channel {
  name: string;
  freq_khz: number;
  access: ChannelAccess;
  bridged: boolean;
}

export interface Community {
  gid: string;
  name: string;
  icon_url: string | null;
  token: string | null;
  channels: Channel[] | null;
  rev: number;
  last_khz: number | null;
}

export interface CommunityFile {
  v: 1;
  active_gid: string | null;
  communities: Community[];
}

export const EMPTY_COMMUNITY_FILE: CommunityFile = Object.freeze({
  v: 1,
  active_gid: null,
  communities: Object.freeze([]) as unknown as Community[],
}) as CommunityFile;

/** What `applyProfile` stores: a profile's community name and icon, its channels and revision. */
export interface ProfileUpdate {
  name?: string;
  icon_url?: string | null;
  channels: Channel[];
  rev: number;
}

const isText = (value: unknown): value is string => typeof value === "string";

/** "open", or a copy of a list of texts; null for anything else. */
export function parseChannelAccess(value: unknown): ChannelAccess | null {
  if (value === "open") return "open";
  return isTextList(value) ? [...value] : null;
}

function parseStoredChannel(value: unknown): Channel | null {
  if (!isJsonObject(value) || !isText(value.name) || !Number.isInteger(value.freq_khz)) return null;
  const access = parseChannelAccess(value.access);
  if (access === null) return null;
  return { name: value.name, freq_khz: value.freq_khz as number, access, bridged: value.bridged === true };
}

function parseStoredCommunity(value: unknown): Community | null {
  if (!isJsonObject(value) || !isText(value.gid)) return null;
  const { gid } = value;
  const revValue = value.rev;
  return {
    gid,
    name: isText(value.name) ? value.name : isLegacyCommunity(gid) ? LEGACY_COMMUNITY_NAME : "",
    icon_url: isText(value.icon_url) ? value.icon_url : null,
    token: isText(value.token) && value.token !== "" ? value.token : null,
    channels: Array.isArray(value.channels)
      ? value.channels.map(parseStoredChannel).filter((c): c is Channel => c !== null)
      : null,
    rev: Number.isInteger(revValue) && (revValue as number) >= 0 ? (revValue as number) : 0,
    last_khz: Number.isInteger(value.last_khz) ? (value.last_khz as number) : null,
  };
}

/** Validates a parsed community file; anything unusable gives the empty file. */
export function parseCommunityFile(value: unknown): CommunityFile {
  if (!isJsonObject(value) || value.v !== 1 || !Array.isArray(value.communities)) return EMPTY_COMMUNITY_FILE;
  const communities: Community[] = [];
  const seen = new Set<string>();
  for (const entry of value.communities) {
    const community = parseStoredCommunity(entry);
    if (!community || seen.has(community.gid)) continue;
    seen.add(community.gid);
    communities.push(community);
  }
  return normalizeActive({ v: 1, active_gid: isText(value.active_gid) ? value.active_gid : null, communities });
}

/** Keeps `active_gid` when it names a stored community, else the first one, or null. */
export function normalizeActive(file: CommunityFile): CommunityFile {
  const { active_gid, communities } = file;
  if (active_gid !== null && communities.some((c) => c.gid === active_gid)) return file;
  const next = communities[0]?.gid ?? null;
  return next === active_gid ? file : { ...file, active_gid: next };
}

function readItem(storage: KeyValueStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored file, validated, with a legacy token moved in. Never fails. */
export function loadCommunities(storage: KeyValueStorage | null = defaultStorage()): CommunityFile {
  if (!storage) return EMPTY_COMMUNITY_FILE;
  let file = EMPTY_COMMUNITY_FILE;
  const text = readItem(storage, COMMUNITIES_KEY);
  if (text !== null) {
    try {
      file = parseCommunityFile(JSON.parse(text));
    } catch {
      // Text that is not JSON: start empty; the next save replaces it.
    }
  }
  const legacyToken = readItem(storage, LEGACY_TOKEN_KEY);
  if (legacyToken === null || legacyToken === "") return file;

  const hasLegacy = file.communities.some((c) => isLegacyCommunity(c.gid));
  file = hasLegacy
    ? updateCommunity(file, LEGACY_GID, (c) => ({ ...c, token: legacyToken }))
    : {
        v: 1,
        active_gid: LEGACY_GID,
        communities: [
          {
            gid: LEGACY_GID,
            name: LEGACY_COMMUNITY_NAME,
            icon_url: null,
            token: legacyToken,
            channels: null,
            rev: 0,
            last_khz: null,
          },
          ...file.communities,
        ],
      };
  file = normalizeActive(file);
  if (saveCommunities(file, storage)) {
    try {
      storage.removeItem(LEGACY_TOKEN_KEY);
    } catch {
      // Removed at a later start; the migration repeats harmlessly.
    }
  }
  return file;
}

/**
 * Writes the file as compact JSON and reads it back; false when there is no storage, the
 * write fails (the storage is full) or the storage does not hold what was written.
 */
export function saveCommunities(file: CommunityFile, storage: KeyValueStorage | null = defaultStorage()): boolean {
  if (!storage) return false;
  const text = JSON.stringify(file);
  try {
    storage.setItem(COMMUNITIES_KEY, text);
    return storage.getItem(COMMUNITIES_KEY) === text;
  } catch {
    return false;
  }
}

export function activeCommunity(file: CommunityFile): Community | null {
  return file.communities.find((c) => c.gid === file.active_gid) ?? null;
}

/** The file with change(community) in place of that community; the same file when absent. */
export function updateCommunity(
  file: CommunityFile,
  gid: string,
  change: (community: Community) => Community,
): CommunityFile {
  const index = file.communities.findIndex((c) => c.gid === gid);
  if (index < 0) return file;
  const communities = file.communities.slice();
  communities[index] = change(communities[index]!);
  return { ...file, communities };
}

/** Adds or updates the claimed community and makes it active. */
export function applyClaim(file: CommunityFile, claim: PairingClaim): CommunityFile {
  const gid = claim.community;
  const existing = file.communities.find((c) => c.gid === gid);
  const name =
    claim.communityName !== undefined
      ? claim.communityName
      : (existing?.name ?? (isLegacyCommunity(gid) ? LEGACY_COMMUNITY_NAME : ""));
  const icon = claim.communityIconUrl !== undefined ? claim.communityIconUrl : (existing?.icon_url ?? null);
  const communities = existing
    ? file.communities.map((c) => (c === existing ? { ...c, name, icon_url: icon, token: claim.token } : c))
    : [
        ...file.communities,
        { gid, name, icon_url: icon, token: claim.token, channels: null, rev: 0, last_khz: null },
      ];
  return { v: 1, active_gid: gid, communities };
}

export interface StagedClaim {
  state: CommunityFile;
  pending: PairingClaim | null;
}

/** Applies a claim now, or while busy (an emergency) stores it without switching. */
export function stageClaim(file: CommunityFile, claim: PairingClaim, busy: boolean): StagedClaim {
  if (!busy || file.active_gid === null) return { state: applyClaim(file, claim), pending: null };
  if (claim.community === file.active_gid) return { state: file, pending: claim };
  return { state: { ...applyClaim(file, claim), active_gid: file.active_gid }, pending: claim };
}

export function clearCommunityToken(file: CommunityFile, gid: string): CommunityFile {
  return updateCommunity(file, gid, (c) => ({ ...c, token: null }));
}

/** Clears the token only if it is still the one the server refused. */
export function revokeCommunityToken(file: CommunityFile, gid: string, token: string): CommunityFile {
  return updateCommunity(file, gid, (c) => (c.token === token ? { ...c, token: null } : c));
}

export function switchCommunity(file: CommunityFile, gid: string): CommunityFile {
  if (file.active_gid === gid || !file.communities.some((c) => c.gid === gid)) return file;
  return { ...file, active_gid: gid };
}

/** Removes a community; when it was active, the one after it (or the first) becomes active. */
export function removeCommunity(file: CommunityFile, gid: string): CommunityFile {
  const position = file.communities.findIndex((c) => c.gid === gid);
  if (position < 0) return file;
  const rest = file.communities.filter((_, i) => i !== position);
  const active =
    file.active_gid === gid ? (rest[position % Math.max(1, rest.length)]?.gid ?? null) : file.active_gid;
  return normalizeActive({ v: 1, active_gid: active, communities: rest });
}

const copyChannels = (channels: Channel[]): Channel[] =>
  channels.map((c) => ({ ...c, access: c.access === "open" ? "open" : [...c.access] }));

export function applyProfile(file: CommunityFile, gid: string, profile: ProfileUpdate): CommunityFile {
  const stored = file.communities.find((c) => c.gid === gid);
  if (!stored) return file;
  const name = profile.name !== undefined && profile.name !== "" ? profile.name : stored.name;
  const icon = profile.icon_url !== undefined ? profile.icon_url : stored.icon_url;
  const sameChannels = stored.channels !== null && JSON.stringify(stored.channels) === JSON.stringify(profile.channels);
  if (sameChannels && name === stored.name && icon === stored.icon_url && profile.rev === stored.rev) return file;
  return updateCommunity(file, gid, (c) => ({
    ...c,
    name,
    icon_url: icon,
    channels: sameChannels ? c.channels : copyChannels(profile.channels),
    rev: profile.rev,
  }));
}

export function rememberLastKhz(file: CommunityFile, gid: string, khz: number | null): CommunityFile {
  const stored = file.communities.find((c) => c.gid === gid);
  if (!stored || stored.last_khz === khz) return file;
  return updateCommunity(file, gid, (c) => ({ ...c, last_khz: khz }));
}

/** The legacy plan's frequency at a saved channel index, for plan version 2 only. */
export function legacyPresetKhz(index: number, planVersion: number): number | null {
  if (planVersion !== 2 || !Number.isInteger(index)) return null;
  return LEGACY_CHANNEL_PLAN[index]?.freqKhz ?? null;
}

/** Seeds the legacy community's last frequency from the old channel index, once. */
export function migrateLegacyPreset(file: CommunityFile, presetIndex: number, presetPlan: number): CommunityFile {
  const legacy = file.communities.find((c) => isLegacyCommunity(c.gid));
  if (!legacy || legacy.last_khz !== null) return file;
  const khz = legacyPresetKhz(presetIndex, presetPlan);
  return khz === null ? file : rememberLastKhz(file, LEGACY_GID, khz);
}
