// Whether a talk press may go on the air, and why not.
import type { ConnectionState } from "../link/radioLink";

export type BlockReason = "not_paired" | "no_link" | "no_channel";

export interface BlockInput {
  hasToken: boolean;
  addingCommunity: boolean;
  linkState: ConnectionState;
  tuned: boolean;
}

/** Why a press is refused locally: not paired, no link, or linked with nothing tuned. */
export function blockReason(input: BlockInput): BlockReason | null {
  if (!input.hasToken || input.addingCommunity) return "not_paired";
  if (input.linkState === "open") return input.tuned ? null : "no_channel";
  return "no_link";
}

export type PressDecision = { kind: "ignore" } | { kind: "refuse"; reason: BlockReason } | { kind: "transmit" };

/** A press while hidden does nothing; a blocked one is refused; otherwise it asks for the floor. */
export function pressDecision(hidden: boolean, reason: BlockReason | null): PressDecision {
  if (hidden) return { kind: "ignore" };
  return reason ? { kind: "refuse", reason } : { kind: "transmit" };
}
