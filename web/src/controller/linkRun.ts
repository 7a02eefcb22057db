// One run of the radio link for one community and token: the link created and wired to the
// player, the capture gate and the store, its profile refreshes, and its teardown in order.
import { playEmergencyCue, playRefusalBonk, playTxGrantedCue } from "../audio/soundCues";
import { activeCommunity, applyProfile, revokeCommunityToken } from "../link/communities";
import { radioSocketUrl } from "../link/origin";
import { fetchProfile as defaultFetchProfile, isAuthFailure, type ProfileResult } from "../link/profile";
import type { TunedData, TxBeginData } from "../link/protocol";
import { RadioLink, type RadioLinkEvents } from "../link/radioLink";
import { DEAFENED_NOTICE, HEARING_ALL_NOTICE } from "../screen/notices";
import { khzOfFreq, presetIndexForTuned } from "./channels";
import { presetsOf } from "./derived";
import {
  addWhisper,
  deafenAckOutcome,
  NO_WHISPERS,
  removeWhisper,
  rxFloorOf,
  teardownSteps,
} from "./receive";
import type { ControllerStore } from "./store";

export interface LinkRunDeps {
  createLink?: (url: string, events: RadioLinkEvents) => RadioLink;
  fetchProfile?: (token: string) => Promise<ProfileResult>;
  cues?: { emergency(): void; refusal(): void; txGranted(): void };
}

const DEFAULT_CUES = { emergency: playEmergencyCue, refusal: playRefusalBonk, txGranted: playTxGrantedCue };

/** How often one hold of the key asks for the floor again after the server ended it for silence. */
export const SILENCE_RESTARTS = 3;

/** Ends the talk state after the floor is given back: gate closed, not keyed, not held. */
export function endOwnTalk(store: ControllerStore): void {
  store.objects.capture?.setTransmitting(false);
  store.objects.pttKeyed = false;
  store.set({ keyHeld: false });
}

/** Starts a run; the result ends it. */
export function startLinkRun(store: ControllerStore, gid: string, token: string, deps: LinkRunDeps = {}): () => void {
  const cues = deps.cues ?? DEFAULT_CUES;
  const fetchProfile = deps.fetchProfile ?? ((t: string) => defaultFetchProfile(t));
  const o = store.objects;
  let ended = false;

  store.set({ deafened: false, deafenFlash: null, mutedUntil: undefined, whispers: NO_WHISPERS, refusedKhz: [], openElsewhere: false });

  const refreshProfile = () => {
    void fetchProfile(token).then((result) => {
      if (ended) return;
      if (isAuthFailure(result)) {
        store.set((s) => ({ tuned: null, communityFile: revokeCommunityToken(s.communityFile, gid, token) }));
      } else if (result.kind === "ok" && result.profile.community.gid === gid) {
        const { community, channels, rev } = result.profile;
        store.set((s) => ({
          communityFile: applyProfile(s.communityFile, gid, { name: community.name, icon_url: community.icon_url, channels, rev }),
        }));
      }
    });
  };

  const whisperRunning = () => store.get().whispers.size > 0;
  const hearFloor = (floor: TxBeginData) => {
    if (floor.emergency && !o.rxEmergency) cues.emergency();
    o.rxEmergency = floor.emergency === true;
    store.set({ rxFloor: rxFloorOf(floor) });
  };

  // What is being received ends: the player closes its transmission (the squelch tail) once.
  const endReception = () => {
    const s = store.get();
    if (s.rxFloor !== null || s.whispers.size > 0) o.player?.endTransmission();
    o.rxEmergency = false;
    store.set({ rxFloor: null, whispers: NO_WHISPERS });
  };

  const txEnd = (reason: string) => {
    const s = store.get();
    // Only a running capture can have stalled: without a microphone the talk ends here, and a
    // capture started again later sends nothing until the next press.
    const restart =
      s.ownTransmission && s.keyHeld && s.micLive && reason === "silence" && o.silenceRestarts < SILENCE_RESTARTS;
    if (!whisperRunning()) o.player?.endTransmission();
    o.rxEmergency = false;
    store.set({ rxFloor: null, ownTransmission: false });
    endOwnTalk(store);
    if (!restart) return;
    // The server ended the floor for silence while the key is still held: the capture stalled
    // (it is mended meanwhile). The floor is asked for again, and what is said from now on goes
    // out once the audio flows.
    o.silenceRestarts++;
    o.pressedAt = performance.now();
    o.capture?.wakeForTalk();
    store.set({ keyHeld: true });
    o.pttKeyed = true;
    o.link?.txStart();
  };

  const events: RadioLinkEvents = {
    onConnectionChange: (state) => {
      const was = store.get().linkState;
      store.set({ linkState: state });
      if (state === "open") {
        refreshProfile();
        return;
      }
      if (was !== "open") return;
      // The link is gone: the talk state ends here (no "tx_stop" can be sent, and the server
      // ended the floor with the old session), and nothing more of any reception will come.
      store.set({ ownTransmission: false });
      endOwnTalk(store);
      endReception();
    },
    onChannels: () => refreshProfile(),
    onAuthSuspect: () => refreshProfile(),
    onReplaced: () => store.set({ openElsewhere: true }),
    onTuned: (data: TunedData) => {
      const floor = data.floor ?? null;
      if (floor === null) endReception();
      store.set((s) => ({
        tuned: data,
        tunedGid: gid,
        entryError: null,
        callsign: data.callsign ? data.callsign : s.callsign,
        whispers: NO_WHISPERS,
        mutedUntil: undefined,
        presetIndex: presetIndexForTuned(presetsOf(activeCommunity(s.communityFile)), data.freq_khz, s.presetIndex),
      }));
      if (floor !== null) {
        o.player?.beginTransmission();
        hearFloor(floor);
      }
    },
    onTuneRejected: (_reason, freq) => {
      const khz = khzOfFreq(freq);
      if (khz !== null && !store.get().refusedKhz.includes(khz)) {
        store.set((s) => ({ refusedKhz: [...s.refusedKhz, khz] }));
      }
      if (freq === o.keypadTune) {
        o.keypadTune = null;
        store.set({ refusedTune: freq });
      }
    },
    onTxGranted: () => {
      store.set({ ownTransmission: true, txElapsedSeconds: 0 });
      o.capture?.setTransmitting(true, o.pressedAt);
      cues.txGranted();
    },
    onTxDenied: (reason) => {
      store.set({ deniedReason: reason });
      endOwnTalk(store);
    },
    onTxBegin: (data) => {
      if (!whisperRunning()) o.player?.beginTransmission();
      hearFloor(data);
    },
    onTxSpeakers: (callsigns) => {
      const floor = store.get().rxFloor;
      if (floor && callsigns.length > 0) store.set({ rxFloor: { ...floor, callsigns: [...callsigns] } });
    },
    onTxEnd: (reason) => txEnd(reason),
    onEmergencyAck: (cad) => {
      if (!o.emergency) cues.emergency();
      o.emergency = true;
      store.set({ emergencyActive: true, cadNotified: cad });
    },
    onEmergencyDenied: () => {
      cues.refusal();
      o.emergency = false;
      store.set({ emergencyActive: false, cadNotified: false });
    },
    onEmergencyEnd: () => {
      o.emergency = false;
      store.set({ emergencyActive: false, cadNotified: false });
    },
    onDeafenAck: (active) => {
      const outcome = deafenAckOutcome(store.get().deafened, active);
      store.set(
        outcome.flash
          ? { deafened: outcome.deafened, deafenFlash: active ? DEAFENED_NOTICE : HEARING_ALL_NOTICE }
          : { deafened: outcome.deafened },
      );
    },
    onDeafenRevert: (active) => store.set({ deafened: active, deafenFlash: null }),
    onWhisperBegin: (speakerId, callsign) => {
      const s = store.get();
      if (s.rxFloor === null && s.whispers.size === 0) o.player?.beginTransmission();
      store.set({ whispers: addWhisper(store.get().whispers, speakerId, callsign) });
    },
    onWhisperEnd: (_reason, speakerId) => {
      const removal = removeWhisper(store.get().whispers, speakerId);
      if (!removal.changed) return;
      store.set({ whispers: removal.whispers });
      if (removal.last && store.get().rxFloor === null) o.player?.endTransmission();
    },
    onMuted: (until) => store.set({ mutedUntil: until }),
    onUnmuted: () => store.set({ mutedUntil: undefined }),
    onAudio: (seq, packet) => {
      // A deafened radio is sent a floor's audio only when dispatch speaks: the screen tells a
      // floor that reaches the speaker from one that is only on the channel.
      const floor = store.get().rxFloor;
      if (floor !== null && floor.voiced !== true) store.set({ rxFloor: { ...floor, voiced: true } });
      o.player?.push(seq, packet);
    },
  };

  const url = radioSocketUrl(token);
  const link = deps.createLink ? deps.createLink(url, events) : new RadioLink(url, events);
  o.link = link;
  link.connect();

  return () => {
    ended = true;
    endReception();
    for (const step of teardownSteps({ keyed: o.pttKeyed, emergency: o.emergency })) {
      if (step === "tx_stop") {
        o.pttKeyed = false;
        link.txStop();
      } else if (step === "emergency_end") {
        link.setEmergency(false);
      } else {
        link.close();
      }
    }
    o.capture?.setTransmitting(false);
    o.emergency = false;
    o.rxEmergency = false;
    if (o.link === link) o.link = null;
    store.set({
      keyHeld: false,
      ownTransmission: false,
      emergencyActive: false,
      cadNotified: false,
      tuned: null,
      tunedGid: null,
      rxFloor: null,
    });
  };
}
