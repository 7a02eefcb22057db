// Names from outside (microphones, communities) as the LCD shows them: upper-case, short,
// cut with an ellipsis where they do not fit.

import { isLegacyCommunity } from "../link/communities";

export const ELLIPSIS = "\u2026";

/** Whole words (any case) that say nothing about which microphone it is. */
export const MIC_NAME_NOISE: readonly string[] = Object.freeze([
  "microphone",
  "mic",
  "array",
  "device",
  "audio",
  "realtek",
  "high definition",
  "usb",
]);

// \b without the u flag bounds on ASCII letters, digits and underscore.
const NOISE_WORDS = new RegExp(`\\b(?:${MIC_NAME_NOISE.join("|")})\\b`, "gi");

export function ellipsize(text: string, limit: number): string {
  return text.length > limit ? text.slice(0, limit - 1) + ELLIPSIS : text;
}

/** A microphone name the operating system reports, cut down to what tells it apart. */
export function shortMicName(label: string): string {
  const name = label
    .replace(/\([^)]*\)?/g, " ")
    .replace(NOISE_WORDS, " ")
    .replace(/\s+/g, " ")
    .trim()
    .toUpperCase();
  if (name === "") return "MIC";
  return name.length > 10 ? name.slice(0, 9) + ELLIPSIS : name;
}

/** A community name from the server as printable upper-case ASCII of at most 12 characters. */
export function communityLabel(name: string, gid: string): string {
  const label = name
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toUpperCase()
    .replace(/[^\x20-\x7e]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  if (label === "") return isLegacyCommunity(gid) ? "COMM" : `COMM ${gid.slice(-4)}`;
  return label.length > 12 ? label.slice(0, 11).trimEnd() + ELLIPSIS : label;
}
