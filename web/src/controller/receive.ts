// What the radio hears and how the link run ends: the floor being received, private dispatch
// audio by speaker, the deafen acknowledgement, the dispatcher's mute and the teardown steps.
import type { Floor, SpeakerId } from "../link/protocol";

/** The transmission being heard: its speakers and whether it is an emergency. */
export interface RxFloor {
  callsigns: string[];
  emergency: boolean;
  /** Its audio has reached this radio (present only then). */
  voiced?: true;
}

/** The received floor of a "tuned" floor or a "tx_begin": its speakers, or its one callsign. */
export function rxFloorOf(floor: Floor): RxFloor {
  const callsigns = floor.callsigns && floor.callsigns.length > 0 ? [...floor.callsigns] : [floor.callsign];
  return { callsigns, emergency: floor.emergency === true };
}

/** Private dispatch audio in progress: speaker id (as text) to callsign. */
export type Whispers = ReadonlyMap<string, string>;

export const NO_WHISPERS: Whispers = new Map();

export function addWhisper(whispers: Whispers, speakerId: SpeakerId, callsign: string): Whispers {
  const next = new Map(whispers);
  next.set(String(speakerId), callsign);
  return next;
}

export interface WhisperRemoval {
  whispers: Whispers;
  changed: boolean;
  /** The last whisper ended: nothing private is heard any more. */
  last: boolean;
}

/** Ends one speaker's whisper, or every whisper when the end names no speaker. */
export function removeWhisper(whispers: Whispers, speakerId?: SpeakerId): WhisperRemoval {
  if (speakerId === undefined) {
    const had = whispers.size > 0;
    return { whispers: had ? NO_WHISPERS : whispers, changed: had, last: had };
  }
  const key = String(speakerId);
  if (!whispers.has(key)) return { whispers, changed: false, last: false };
  const next = new Map(whispers);
  next.delete(key);
  return { whispers: next, changed: true, last: next.size === 0 };
}

/** The deafened value after a "deafen_ack", and whether the player is told it changed. */
export function deafenAckOutcome(current: boolean, active: boolean): { deafened: boolean; flash: boolean } {
  return { deafened: active, flash: current !== active };
}

export type TeardownStep = "tx_stop" | "emergency_end" | "close";

/** The messages a link run sends on its way out, in order: release, end an emergency, close. */
export function teardownSteps(run: { keyed: boolean; emergency: boolean }): TeardownStep[] {
  const steps: TeardownStep[] = [];
  if (run.keyed) steps.push("tx_stop");
  if (run.emergency) steps.push("emergency_end");
  steps.push("close");
  return steps;
}

/** A timed mute is over by the hub's clock. */
export function muteExpired(until: number, nowMs: number, offsetSec: number): boolean {
  return nowMs / 1000 + offsetSec >= until;
}
