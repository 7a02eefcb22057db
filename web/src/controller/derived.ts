// The values the controller derives from its state on every render and at event time: the
// active community with its token and channels, readiness, the talk-key label and the notices
// that follow from the state.
import type { Preset } from "../link/audioFrame";
import { activeCommunity, type Community } from "../link/communities";
import { presetsForCommunity } from "../link/profile";
import { bindingLabel } from "../host/talkKey";
import { communityMenuRows, type CommunityRow } from "../screen/communityRows";
import { mutedNotice } from "../screen/notices";
import { muteRemainingSeconds, type Notice } from "../screen/screenState";
import type { ControllerState } from "./store";
import { blockReason, type BlockReason } from "./talk";

const presetCache = new WeakMap<Community, readonly Preset[]>();
let noCommunityPresets: readonly Preset[] | null = null;

/** The channel list of a community, the same list object as long as the community is unchanged. */
export function presetsOf(community: Community | null): readonly Preset[] {
  if (community === null) return (noCommunityPresets ??= presetsForCommunity(null));
  let presets = presetCache.get(community);
  if (!presets) {
    presets = presetsForCommunity(community);
    presetCache.set(community, presets);
  }
  return presets;
}

/** What follows from one controller state (and the hub's clock offset for the mute countdown). */
export interface DerivedValues {
  community: Community | null;
  gid: string | null;
  token: string | null;
  lastKhz: number | null;
  presets: readonly Preset[];
  communityRows: CommunityRow[];
  settingsReady: boolean;
  /** The settings are loaded and name no server the radio refused: pairing and the link may run. */
  serverReady: boolean;
  setupActive: boolean;
  pttLabel: string;
  blockReason: BlockReason | null;
  mutedNotice: Notice | null;
}

export function deriveValues(s: ControllerState, clockOffsetSec: number | null): DerivedValues {
  const community = activeCommunity(s.communityFile);
  const token = community?.token ?? null;
  const binding = s.binding ?? s.catalogue[s.catalogueIndex]?.binding ?? null;
  const muted =
    s.mutedUntil === undefined
      ? null
      : mutedNotice(s.mutedUntil === null ? null : muteRemainingSeconds(s.mutedUntil, s.clockMs, clockOffsetSec ?? 0));
  return {
    community,
    gid: community?.gid ?? null,
    token,
    lastKhz: community?.last_khz ?? null,
    presets: presetsOf(community),
    communityRows: communityMenuRows(s.communityFile.communities, community?.gid ?? null),
    settingsReady: s.settings !== null,
    serverReady: s.settings !== null && s.originRefusal === null,
    setupActive:
      s.wizard !== null && s.wizard.exit === null && s.linkState === "open" && !s.emergencyActive && token !== null,
    pttLabel: bindingLabel(binding, s.catalogue),
    blockReason: blockReason({
      hasToken: token !== null,
      addingCommunity: s.addingCommunity,
      linkState: s.linkState,
      tuned: s.tuned !== null,
    }),
    mutedNotice: muted,
  };
}
