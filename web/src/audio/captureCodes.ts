// The capture's error codes, as the screen shows them; E16 to E18 are never produced.
export const CAPTURE_CODES = Object.freeze({
  /** The page lacks the audio worklet, WebAssembly or the microphone request. */
  unsupported: "E10",
  /** libopus did not load. */
  noCodec: "E11",
  /** The microphone request was refused. */
  denied: "E12",
  /** No microphone, no audio track, or the running microphone was lost. */
  noMic: "E13",
  /** The microphone could not be read (held by another program, aborted). */
  micBusy: "E14",
  /** Building or starting the audio graph failed. */
  graphFailed: "E15",
  /** The microphone request failed in any other way. */
  other: "E19",
} as const);

export type CaptureCode = (typeof CAPTURE_CODES)[keyof typeof CAPTURE_CODES];
