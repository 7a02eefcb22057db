// The controller's state in one store: a plain object replaced on every change, read by React
// through `useSyncExternalStore` and by every late callback (link events, host events, timers)
// through `get`, so two events delivered in one task always see each other's effect.
import type { AudioInput } from "../audio/capture";
import { CAPTURE_CODES, type CaptureCode } from "../audio/captureCodes";
import type { MicCapture } from "../audio/capture";
import type { RadioPlayer } from "../audio/radioPlayer";
import type { FxMode } from "../audio/radioFx";
import { loadCommunities, type CommunityFile, activeCommunity } from "../link/communities";
import type { CadOriginRefusal } from "../link/origin";
import type { PairingClaim } from "../link/pairing";
import type { TunedData } from "../link/protocol";
import type { ConnectionState, RadioLink } from "../link/radioLink";
import { isDesktopShell } from "../host/hostBridge";
import { DEFAULT_PTT_CATALOG, type Binding, type PttCatalogEntry } from "../host/talkKey";
import type { UpdateInfo } from "../host/updateInfo";
import type { RadioSettings } from "../settings/settings";
import type { AdjustInfo, MenuRow, MicScanView, Notice } from "../screen/screenState";
import { NO_WHISPERS, type RxFloor, type Whispers } from "./receive";
import type { BlockReason } from "./talk";
import type { WizardState } from "./wizard";

/** Texts on screen that clear themselves a while after they were last set. */
export const TRANSIENT_KEYS = [
  "deniedReason",
  "blockedReason",
  "deafenFlash",
  "micNotice",
  "updateNotice",
  "refusedTune",
  "entryError",
] as const;
export type TransientKey = (typeof TRANSIENT_KEYS)[number];

export interface ControllerState {
  communityFile: CommunityFile;
  addingCommunity: boolean;
  pendingClaim: PairingClaim | null;
  communityRowIndex: number;
  communityRowArmed: boolean;
  pairingCode: string | null;
  pairingRequested: boolean;
  /** The pairing client's last request found no server (a server's refusal does not count). */
  pairingUnreachable: boolean;
  approvalUrlShown: string | null;
  /** The page's storage did not keep the community file, which holds a pairing. */
  pairingNotKept: boolean;
  /** Why the configured server (the `cadOrigin` setting) was refused; none when it was not. */
  originRefusal: CadOriginRefusal | null;
  linkState: ConnectionState;
  /** Another page or program took the link over with this radio's token; the link stays closed. */
  openElsewhere: boolean;
  tuned: TunedData | null;
  tunedGid: string | null;
  callsign: string;
  rxFloor: RxFloor | null;
  whispers: Whispers;
  /** undefined: not muted; null: muted until "unmuted"; a number: the hub second it ends. */
  mutedUntil: number | null | undefined;
  clockMs: number;
  keyHeld: boolean;
  /**
   * The talk key or button is down: a press came and its release has not. It outlasts a talk
   * state ended under it (a lost link, a denial, the end of the floor), which a fresh press
   * starts again.
   */
  talkKeyDown: boolean;
  ownTransmission: boolean;
  txElapsedSeconds: number;
  deniedReason: string | null;
  blockedReason: BlockReason | null;
  emergencyActive: boolean;
  cadNotified: boolean;
  deafened: boolean;
  deafenFlash: Notice | null;
  entryDigits: string;
  entryError: string | null;
  /** The frequency of a keypad entry the server refused, shown with its refusal for a moment. */
  refusedTune: string | null;
  /** Frequencies (kHz) the server refused during this link run; auto-tune passes them over. */
  refusedKhz: readonly number[];
  settings: RadioSettings | null;
  volume: number;
  presetIndex: number;
  fxMode: FxMode;
  micLive: boolean;
  micCode: CaptureCode;
  devices: AudioInput[];
  deviceIndex: number;
  /** The microphone in use when the sound server moved the capture to one that is not listed. */
  micMovedTo: string | null;
  micNotice: Notice | null;
  /**
   * Whether the player must still be told that settings cannot be kept: "due" from the first
   * failed save until the idle screen has shown it for a while, then "told" for the rest of the run.
   */
  settingsNotice: "none" | "due" | "told";
  /** The host could not read its settings file yet (another program holds it); cleared by the record's arrival. */
  settingsUnread: boolean;
  menuMicLevel: number | null;
  menuOpen: boolean;
  menuRow: MenuRow;
  catalogue: readonly PttCatalogEntry[];
  catalogueIndex: number;
  binding: Binding | null;
  menuKeyCapture: boolean;
  toggleLabel: string;
  /**
   * The desktop shell catches the talk key and the toggle shortcut. Outside it (web mode) only
   * the on-screen PTT button talks and nothing hides the radio, so the screens name the button.
   */
  desktopKeys: boolean;
  hidden: boolean;
  wizard: WizardState | null;
  scanView: MicScanView | null;
  scanSerial: number;
  adjust: AdjustInfo | null;
  updateNotice: UpdateInfo | null;
  availableUpdate: UpdateInfo | null;
  appVersion: string | null;
  /** How often each transient text was set; setting the same text again still counts. */
  shown: Readonly<Record<TransientKey, number>>;
}

/** The long-lived objects and the flags that are never drawn. */
export interface ControllerObjects {
  player: RadioPlayer | null;
  capture: MicCapture | null;
  link: RadioLink | null;
  micStart: Promise<boolean> | null;
  /** A "tx_start" was sent for the current press and no "tx_stop" yet. */
  pttKeyed: boolean;
  /** When the talk key was last pressed (the page's clock): what is sent begins there. */
  pressedAt: number;
  /** How often the floor was asked for again in this hold after the server ended it for silence. */
  silenceRestarts: number;
  emergency: boolean;
  rxEmergency: boolean;
  /** Saves include the microphone from now on. */
  deviceChosen: boolean;
  /** The saved microphone was looked up since the last capture start. */
  savedMicApplied: boolean;
  /** The frequency of the last keypad entry sent, until the server refuses it. */
  keypadTune: string | null;
  /** Counts capture starts and switches; only the latest one's result is applied. */
  captureRequest: number;
  /** Cancels the set-up scan that is running, if any. */
  cancelScan: (() => void) | null;
  /** The microphone in use was missing from a listing since the last device change settled. */
  micWentAway: boolean;
}

export function initialState(
  file: CommunityFile = loadCommunities(),
  desktopKeys: boolean = isDesktopShell(),
): ControllerState {
  return {
    communityFile: file,
    addingCommunity: false,
    pendingClaim: null,
    communityRowIndex: 0,
    communityRowArmed: false,
    pairingCode: null,
    pairingRequested: false,
    pairingUnreachable: false,
    approvalUrlShown: null,
    originRefusal: null,
    pairingNotKept: false,
    openElsewhere: false,
    linkState: activeCommunity(file)?.token ? "connecting" : "closed",
    tuned: null,
    tunedGid: null,
    callsign: "UNIT",
    rxFloor: null,
    whispers: NO_WHISPERS,
    mutedUntil: undefined,
    clockMs: Date.now(),
    keyHeld: false,
    talkKeyDown: false,
    ownTransmission: false,
    txElapsedSeconds: 0,
    deniedReason: null,
    blockedReason: null,
    emergencyActive: false,
    cadNotified: false,
    deafened: false,
    deafenFlash: null,
    entryDigits: "",
    entryError: null,
    refusedTune: null,
    refusedKhz: [],
    settings: null,
    volume: 0.8,
    presetIndex: 0,
    fxMode: "light",
    micLive: false,
    micCode: CAPTURE_CODES.other,
    devices: [],
    deviceIndex: 0,
    micMovedTo: null,
    settingsNotice: "none",
    settingsUnread: false,
    micNotice: null,
    menuMicLevel: null,
    menuOpen: false,
    menuRow: "volume",
    catalogue: DEFAULT_PTT_CATALOG,
    catalogueIndex: 0,
    binding: null,
    menuKeyCapture: false,
    toggleLabel: "CTRL+SHIFT+R",
    desktopKeys,
    hidden: false,
    wizard: null,
    scanView: null,
    scanSerial: 0,
    adjust: null,
    updateNotice: null,
    availableUpdate: null,
    appVersion: null,
    shown: { deniedReason: 0, blockedReason: 0, deafenFlash: 0, micNotice: 0, updateNotice: 0, refusedTune: 0, entryError: 0 },
  };
}

type Patch = Partial<ControllerState> | ((state: ControllerState) => Partial<ControllerState>);

export class ControllerStore {
  private state: ControllerState;
  private readonly listeners = new Set<() => void>();
  readonly objects: ControllerObjects = {
    player: null,
    capture: null,
    link: null,
    micStart: null,
    pttKeyed: false,
    pressedAt: 0,
    silenceRestarts: 0,
    emergency: false,
    rxEmergency: false,
    deviceChosen: false,
    savedMicApplied: false,
    keypadTune: null,
    captureRequest: 0,
    cancelScan: null,
    micWentAway: false,
  };

  constructor(state: ControllerState) {
    this.state = state;
  }

  readonly get = (): ControllerState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /**
   * Lays a patch over the state; listeners hear of it only when something changed. A transient
   * text set again, even to the same value, counts as a change, so that its wait starts over.
   */
  set(patch: Patch): void {
    const changes = typeof patch === "function" ? patch(this.state) : patch;
    let changed = false;
    for (const key of Object.keys(changes) as (keyof ControllerState)[]) {
      if (!Object.is(this.state[key], changes[key])) changed = true;
    }
    const shown = TRANSIENT_KEYS.filter((key) => changes[key] !== undefined && changes[key] !== null);
    if (!changed && shown.length === 0) return;
    const next = { ...this.state, ...changes };
    if (shown.length > 0) {
      const marks = { ...next.shown };
      for (const key of shown) marks[key] += 1;
      next.shown = marks;
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
