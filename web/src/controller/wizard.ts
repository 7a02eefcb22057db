// The first-run set-up wizard: its steps as a reducer, when it starts, what it writes when it
// ends, and the decisions about the microphone scan's view.
import type { MicScanResult, ScanProgress } from "../audio/micScan";
import type { MicScanView } from "../screen/screenState";

export type SetupStep = "mic" | "ptt" | "done";
export type SetupExit = "abandoned" | "completed";

export interface WizardState {
  step: SetupStep;
  capturing: boolean;
  exit: SetupExit | null;
}

export type SetupAction = "back" | "select" | "captured" | "timeout";

export const INITIAL_WIZARD: WizardState = Object.freeze({ step: "mic", capturing: false, exit: null });

export const SETUP_DONE_TIMEOUT_MS = 3000;
export const SILENT_SCAN_TIMEOUT_MS = 5000;

/**
 * The next wizard state. Without a talk key to catch (`keyStep` false: outside the desktop
 * shell, where the PTT button is the only way to talk) the microphone step leads to the end.
 */
export function setupReducer(state: WizardState, action: SetupAction, keyStep = true): WizardState {
  if (state.exit !== null) return state;
  switch (action) {
    case "back":
      return { ...state, capturing: false, exit: "abandoned" };
    case "select":
      if (state.step === "mic") {
        return keyStep ? { step: "ptt", capturing: true, exit: null } : { step: "done", capturing: false, exit: null };
      }
      if (state.step === "ptt") return { step: "done", capturing: false, exit: null };
      return { ...state, exit: "completed" };
    case "captured":
      return state.step === "ptt" ? { step: "done", capturing: false, exit: null } : state;
    case "timeout":
      return state.step === "done" ? { ...state, exit: "completed" } : state;
  }
}

export interface SetupStartInput {
  settingsReady: boolean;
  hasToken: boolean;
  setupDone: boolean;
  tokenArrived: boolean;
  launchChecked: boolean;
}

/** Starts once after launch on a paired radio not yet set up, and whenever a token arrives. */
export function shouldStartSetup(input: SetupStartInput): boolean {
  if (!input.settingsReady || !input.hasToken || input.setupDone) return false;
  return input.tokenArrived || !input.launchChecked;
}

/** What the wizard writes as it ends; an abandoned re-run writes nothing. */
export function setupDonePatch(exit: SetupExit, setupDone: boolean): { setupDone: true } | null {
  if (exit === "abandoned" && setupDone) return null;
  return { setupDone: true };
}

type Phase = MicScanView["phase"];
const IN_PROGRESS: readonly Phase[] = ["opening", "measuring", "countdown", "listening", "after"];

export function scanInProgress(view: MicScanView | null): boolean {
  return view !== null && IN_PROGRESS.includes(view.phase);
}

/** Starting the scan: none starts; a view left in progress (a suspended scan) shows silent. */
export function scanStartDecision(view: MicScanView | null): "start" | "retry-screen" | "keep" {
  if (view === null) return "start";
  return scanInProgress(view) ? "retry-screen" : "keep";
}

/** SELECT at the microphone step, by the scan's view. */
export function scanSelectDecision(view: MicScanView | null): "advance" | "ignore" | "keep-found" | "retry" {
  if (view === null) return "advance";
  if (scanInProgress(view)) return "ignore";
  if (view.phase === "found") return "keep-found";
  if (view.phase === "silent") return "retry";
  return "advance";
}

/** UP or DOWN at the microphone step leaves the scan for the manual choice. */
export function manualSwitch(view: MicScanView | null): MicScanView | null {
  if (view === null || view.phase === "manual") return null;
  return { phase: "manual", level: null };
}

export function silentDelayMs(view: MicScanView | null): number | null {
  return view?.phase === "silent" ? SILENT_SCAN_TIMEOUT_MS : null;
}

export function showingScan(view: MicScanView | null): boolean {
  return view !== null && view.phase !== "manual";
}

/** The view of one scan progress report. */
export function progressView(progress: ScanProgress): MicScanView {
  const serial = progress.serial ? { serial: progress.serial } : {};
  switch (progress.phase) {
    case "countdown":
      return {
        phase: "countdown",
        digit: progress.digit,
        round: progress.round,
        ...(progress.again ? { again: true as const } : {}),
        ...serial,
      };
    case "listening":
      return { phase: "listening", level: progress.level, ...serial };
    default:
      return { phase: progress.phase, ...serial };
  }
}

/** The view a finished scan leaves; null for a cancelled scan (the view stays as it was). */
export function resultView(result: MicScanResult): MicScanView | null {
  switch (result.kind) {
    case "found":
      return { phase: "found", deviceId: result.deviceId, label: result.label };
    case "silent":
      return { phase: "silent" };
    case "stalled":
      return { phase: "silent", why: "stalled" };
    case "cancelled":
      return null;
    default:
      return { phase: "manual", level: null };
  }
}
