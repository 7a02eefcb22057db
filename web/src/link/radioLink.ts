// The radio session client: one WebSocket to the dispatch server's radio endpoint, reopened
// with a jittered back-off, given up when its handshake does not finish in time, watched for
// liveness once the server pings, with the talk and deafen requests' reply timers and the
// re-sending of the wanted state after a reconnect.

import { decodeAudioFrame, encodeAudioFrame } from "./audioFrame";
import {
  encodeClientMessage,
  parseServerMessage,
  type ClientMessage,
  type SpeakerId,
  type TunedData,
  type TxBeginData,
} from "./protocol";
import { OneShot, defaultClearTimeout, defaultSetTimeout, type ClearTimeoutFn, type SetTimeoutFn } from "./timer";

/** The socket's ready state in which messages may be sent. */
export const SOCKET_OPEN = 1;
export const DEFAULT_BACKOFF_MS: readonly number[] = [500, 1000, 2000, 5000, 10000];
export const DEFAULT_AUTH_CLOSE_CODES: readonly number[] = [1008, 3000, 4001, 4401, 4403];
export const DEFAULT_HANDSHAKE_FAILURE_LIMIT = 5;
export const DEFAULT_LIVENESS_MS = 25000;
/**
 * The longest wait for a socket to open. A handshake whose answer never comes (a network
 * that changed under it: Wi-Fi roaming, a resume from sleep) would otherwise hold the link in
 * "connecting" for as long as the system's TCP timeout, many minutes.
 */
export const DEFAULT_HANDSHAKE_TIMEOUT_MS = 10000;
export const BACKOFF_JITTER = 0.3;
export const DEFAULT_TX_REPLY_TIMEOUT_MS = 3000;
export const DEFAULT_DEAFEN_ACK_TIMEOUT_MS = 3000;

/**
 * What the link needs of a socket. A browser WebSocket and the `ws` package's WebSocket
 * both fit; the handlers are assigned as properties so that setting one replaces it.
 */
export interface RadioSocket {
  readonly readyState: number;
  binaryType: string;
  onopen: ((event: any) => void) | null;
  onclose: ((event: any) => void) | null;
  onerror: ((event: any) => void) | null;
  onmessage: ((event: any) => void) | null;
  send(data: string | Uint8Array): void;
  close(): void;
}

export type ConnectionState = "closed" | "connecting" | "open";

export interface RadioLinkOptions {
  socketFactory?: (url: string) => RadioSocket;
  backoffMs?: readonly number[];
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
  authCloseCodes?: readonly number[];
  handshakeFailureLimit?: number;
  livenessMs?: number;
  handshakeTimeoutMs?: number;
  txReplyTimeoutMs?: number;
  deafenAckTimeoutMs?: number;
  nowFn?: () => number;
  random?: () => number;
}

export interface RadioLinkEvents {
  onConnectionChange?(state: ConnectionState): void;
  onTuned?(data: TunedData): void;
  /** `freq` is the refused frequency as it was sent; "" when no "tune" was waiting for an answer. */
  onTuneRejected?(reason: string, freq: string): void;
  onTxGranted?(): void;
  onTxDenied?(reason: string): void;
  onTxBegin?(data: TxBeginData): void;
  onTxSpeakers?(callsigns: string[]): void;
  /** `speakerId` is left out when the server sent none, and for the link's own "dropped". */
  onTxEnd?(reason: string, speakerId?: SpeakerId): void;
  onWhisperBegin?(speakerId: SpeakerId, callsign: string): void;
  onWhisperEnd?(reason: string, speakerId?: SpeakerId): void;
  onEmergencyAck?(cad: boolean, scope: unknown, air: boolean): void;
  onEmergencyDenied?(reason: string): void;
  onEmergencyEnd?(): void;
  onDeafenAck?(active: boolean): void;
  onDeafenRevert?(confirmed: boolean): void;
  /** `until` is the mute's end in server seconds, or null for a mute until "unmuted". */
  onMuted?(until: number | null): void;
  onUnmuted?(): void;
  onRoster?(data: unknown): void;
  onError?(code: unknown): void;
  onChannels?(rev: number | null): void;
  onAudio?(seq: number, opus: Uint8Array): void;
  onAuthSuspect?(): void;
  /**
   * The server closed the session because another page or program signed in with this token:
   * the link stays closed (taking the place back would push that one off in turn).
   */
  onReplaced?(): void;
}

type ResolvedOptions = Required<RadioLinkOptions>;

function resolveOptions(options: RadioLinkOptions): ResolvedOptions {
  return {
    socketFactory: options.socketFactory ?? ((url) => new WebSocket(url)),
    backoffMs: options.backoffMs ?? DEFAULT_BACKOFF_MS,
    setTimeoutFn: options.setTimeoutFn ?? defaultSetTimeout,
    clearTimeoutFn: options.clearTimeoutFn ?? defaultClearTimeout,
    authCloseCodes: options.authCloseCodes ?? DEFAULT_AUTH_CLOSE_CODES,
    handshakeFailureLimit: options.handshakeFailureLimit ?? DEFAULT_HANDSHAKE_FAILURE_LIMIT,
    livenessMs: options.livenessMs ?? DEFAULT_LIVENESS_MS,
    handshakeTimeoutMs: options.handshakeTimeoutMs ?? DEFAULT_HANDSHAKE_TIMEOUT_MS,
    txReplyTimeoutMs: options.txReplyTimeoutMs ?? DEFAULT_TX_REPLY_TIMEOUT_MS,
    deafenAckTimeoutMs: options.deafenAckTimeoutMs ?? DEFAULT_DEAFEN_ACK_TIMEOUT_MS,
    nowFn: options.nowFn ?? (() => Date.now()),
    random: options.random ?? (() => Math.random()),
  };
}

/**
 * Reconnect delay for an attempt: the list's step for it, varied by up to 30 % either way,
 * or only upward once the last step is reached; r is a uniform number in [0, 1).
 */
export function backoffDelayMs(backoffMs: readonly number[], attempt: number, r: number): number {
  const last = backoffMs.length - 1;
  const step = last < 0 ? 1000 : backoffMs[Math.min(attempt, last)]!;
  const a = last > 0 && attempt >= last ? r : 2 * r - 1;
  return Math.max(0, Math.round(step * (1 + a * BACKOFF_JITTER)));
}

function closeCodeOf(event: unknown): number | null {
  if (typeof event !== "object" || event === null) return null;
  const { code } = event as { code?: unknown };
  return typeof code === "number" ? code : null;
}

/** The close code and reason with which the server ends a session that a newer one replaced. */
export const REPLACED_CLOSE_CODE = 1008;
export const REPLACED_CLOSE_REASON = "replaced";

function isReplacement(event: unknown): boolean {
  if (closeCodeOf(event) !== REPLACED_CLOSE_CODE) return false;
  const { reason } = event as { reason?: unknown };
  return reason === REPLACED_CLOSE_REASON;
}

function isByteBuffer(data: unknown): data is ArrayBuffer | ArrayBufferView {
  return ArrayBuffer.isView(data) || Object.prototype.toString.call(data) === "[object ArrayBuffer]";
}

function closeQuietly(socket: RadioSocket): void {
  try {
    socket.close();
  } catch {
    // A socket that cannot be closed is dropped all the same.
  }
}

const ignore = () => {};

export class RadioLink {
  private readonly opts: ResolvedOptions;
  private socket: RadioSocket | null = null;
  private state: ConnectionState = "closed";
  private attempt = 0;
  private readonly retry: OneShot;
  private wantOpen = false;
  private opened = false;
  private handshakeFailures = 0;
  private generation = 0;
  private desiredFreq: string | null = null;
  /** The frequency the server last confirmed with "tuned". */
  private confirmedFreq: string | null = null;
  /** "tune" messages sent on this socket and not yet answered, oldest first. */
  private tunesSent: string[] = [];
  private desiredDeafen = false;
  private confirmedDeafen = false;
  /** Deafen requests sent and not yet acknowledged; the timer belongs to the latest. */
  private deafenInFlight = 0;
  private readonly deafenTimer: OneShot;
  private hubOffsetSec: number | null = null;
  private lastRxAt = 0;
  private pingSeen = false;
  private readonly watch: OneShot;
  private readonly handshake: OneShot;
  private readonly txReply: OneShot;
  private keyedFlag = false;
  private rxCount = 0;
  private txRxMark = 0;

  constructor(
    readonly url: string,
    private readonly events: RadioLinkEvents = {},
    options: RadioLinkOptions = {},
  ) {
    this.opts = resolveOptions(options);
    const timer = () => new OneShot(this.opts.setTimeoutFn, this.opts.clearTimeoutFn);
    this.retry = timer();
    this.deafenTimer = timer();
    this.watch = timer();
    this.handshake = timer();
    this.txReply = timer();
  }

  get connectionState(): ConnectionState {
    return this.state;
  }

  get tunedTo(): string | null {
    return this.desiredFreq;
  }

  /** A "tx_start" was sent and its transmission has not ended. */
  get keyed(): boolean {
    return this.keyedFlag;
  }

  get hubClockOffsetSec(): number | null {
    return this.hubOffsetSec;
  }

  /** Opens the link and keeps it open until `close`. A repeated call does nothing. */
  connect(): void {
    if (this.wantOpen) return;
    this.wantOpen = true;
    this.open();
  }

  close(): void {
    this.wantOpen = false;
    this.generation += 1;
    this.stopTimers();
    this.retry.cancel();
    const socket = this.socket;
    this.socket = null;
    if (socket) closeQuietly(socket);
    this.setState("closed");
  }

  tune(freq: string): void {
    this.desiredFreq = freq;
    this.sendTune(freq);
  }

  private sendTune(freq: string): void {
    if (this.send({ type: "tune", data: { freq } })) this.tunesSent.push(freq);
  }

  txStart(emergency = false): void {
    if (!this.send({ type: "tx_start", data: { emergency } })) return;
    this.keyedFlag = true;
    if (this.txReply.running) return;
    this.txRxMark = this.rxCount;
    this.txReply.start(this.opts.txReplyTimeoutMs, () => this.txReplyTimedOut());
  }

  txStop(): void {
    this.send({ type: "tx_stop" });
    this.endKeyed();
  }

  setEmergency(active: boolean): boolean {
    return this.send({ type: "emergency", data: { active } });
  }

  setDeafen(active: boolean): boolean {
    this.desiredDeafen = active;
    const sent = this.send({ type: "deafen", data: { active } });
    if (sent) this.armDeafenPending();
    return sent;
  }

  sendAudio(seq: number, opus: Uint8Array): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== SOCKET_OPEN) return false;
    socket.send(encodeAudioFrame(seq, opus));
    return true;
  }

  /** Sends one text message when the socket is open; nothing is ever queued. */
  send(message: ClientMessage): boolean {
    const socket = this.socket;
    if (!socket || socket.readyState !== SOCKET_OPEN) return false;
    socket.send(encodeClientMessage(message));
    return true;
  }

  private setState(next: ConnectionState): void {
    if (this.state === next) return;
    this.state = next;
    this.events.onConnectionChange?.(next);
  }

  private open(): void {
    this.setState("connecting");
    this.opened = false;
    const generation = ++this.generation;
    let socket: RadioSocket;
    try {
      socket = this.opts.socketFactory(this.url);
    } catch {
      // Only an address that is no ws or wss URL gets here; it counts as a failed open.
      this.handleDrop(null);
      return;
    }
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    const current = () => generation === this.generation;
    socket.onopen = () => {
      if (current()) this.handleOpen();
    };
    socket.onclose = (event) => {
      if (current()) this.handleDrop(event);
    };
    socket.onerror = () => {
      if (current()) this.handleDrop(null);
    };
    socket.onmessage = (event) => {
      if (current()) this.handleMessage((event as { data?: unknown } | null)?.data);
    };
    // A socket that has not opened in time counts as a failed open.
    this.handshake.start(this.opts.handshakeTimeoutMs, () => {
      if (current() && !this.opened) this.forceReconnect();
    });
  }

  private handleOpen(): void {
    this.handshake.cancel();
    this.touch();
    this.keyedFlag = false;
    this.pingSeen = false;
    this.attempt = 0;
    this.opened = true;
    this.handshakeFailures = 0;
    this.tunesSent = [];
    this.setState("open");
    this.confirmedDeafen = false;
    if (this.desiredDeafen && this.send({ type: "deafen", data: { active: true } })) this.armDeafenPending();
    if (this.desiredFreq !== null) this.sendTune(this.desiredFreq);
  }

  private handleDrop(event: unknown): void {
    const hadOpened = this.opened;
    this.opened = false;
    this.stopTimers();
    const socket = this.socket;
    if (socket) {
      socket.onopen = null;
      socket.onmessage = null;
      // An emitter-based socket (Node's `ws`) throws on an error event nobody listens to,
      // so the error handler is silenced rather than removed.
      socket.onerror = ignore;
      this.socket = null;
    }
    this.setState("closed");
    if (!this.wantOpen) return;
    if (isReplacement(event)) {
      this.wantOpen = false;
      this.events.onReplaced?.();
      return;
    }

    const code = closeCodeOf(event);
    if (code !== null && this.opts.authCloseCodes.includes(code)) {
      this.attempt = Math.max(this.attempt, this.opts.backoffMs.length - 1);
      this.events.onAuthSuspect?.();
    }
    if (this.retry.running) return;

    this.handshakeFailures = hadOpened ? 0 : this.handshakeFailures + 1;
    const limit = this.opts.handshakeFailureLimit;
    if (limit > 0 && this.handshakeFailures >= limit && this.handshakeFailures % limit === 0) {
      this.events.onAuthSuspect?.();
    }
    const delay = backoffDelayMs(this.opts.backoffMs, this.attempt, this.opts.random());
    this.attempt += 1;
    this.retry.start(delay, () => {
      if (this.wantOpen) this.open();
    });
  }

  private stopTimers(): void {
    this.watch.cancel();
    this.handshake.cancel();
    this.clearDeafenPending();
    this.endKeyed();
    this.pingSeen = false;
  }

  private endKeyed(): void {
    this.txReply.cancel();
    this.keyedFlag = false;
  }

  private touch(): void {
    this.lastRxAt = this.opts.nowFn();
  }

  private ensureWatch(): void {
    if (this.pingSeen && !this.watch.running) this.armWatch(this.opts.livenessMs);
  }

  private armWatch(ms: number): void {
    this.watch.cancel();
    if (this.state !== "open") return;
    this.watch.start(Math.max(1, ms), () => this.checkLiveness());
  }

  private checkLiveness(): void {
    if (this.state !== "open" || !this.socket || !this.pingSeen) return;
    const idle = this.opts.nowFn() - this.lastRxAt;
    if (idle >= this.opts.livenessMs) this.forceReconnect();
    else this.armWatch(this.opts.livenessMs - idle);
  }

  private forceReconnect(): void {
    const socket = this.socket;
    if (!socket) return;
    this.handleDrop(null);
    closeQuietly(socket);
  }

  private txReplyTimedOut(): void {
    this.keyedFlag = false;
    if (this.rxCount > this.txRxMark) {
      this.send({ type: "tx_stop" });
      this.events.onTxEnd?.("dropped");
    } else {
      this.events.onTxEnd?.("dropped");
      this.forceReconnect();
    }
  }

  private armDeafenPending(): void {
    this.deafenInFlight += 1;
    this.deafenTimer.start(this.opts.deafenAckTimeoutMs, () => this.revertDeafen());
  }

  private clearDeafenPending(): void {
    this.deafenInFlight = 0;
    this.deafenTimer.cancel();
  }

  private revertDeafen(): void {
    this.clearDeafenPending();
    this.desiredDeafen = this.confirmedDeafen;
    this.events.onDeafenRevert?.(this.confirmedDeafen);
  }

  private deafenAcknowledged(active: boolean): void {
    this.confirmedDeafen = active;
    if (this.deafenInFlight > 1) {
      this.deafenInFlight -= 1;
      return;
    }
    this.clearDeafenPending();
    this.desiredDeafen = active;
    this.events.onDeafenAck?.(active);
  }

  private handleMessage(data: unknown): void {
    this.touch();
    this.rxCount += 1;
    if (isByteBuffer(data)) {
      const frame = decodeAudioFrame(data);
      if (frame) this.events.onAudio?.(frame.seq, frame.opus);
      return;
    }
    if (typeof data !== "string") return;
    const message = parseServerMessage(data);
    if (!message) return;
    const ev = this.events;
    switch (message.type) {
      case "ping":
        this.pingSeen = true;
        if (message.t !== null) this.hubOffsetSec = message.t - this.opts.nowFn() / 1000;
        this.ensureWatch();
        return;
      case "tuned":
        this.tunesSent.shift();
        this.desiredFreq = message.data.freq;
        this.confirmedFreq = message.data.freq;
        ev.onTuned?.(message.data);
        return;
      case "tune_rejected": {
        // The server stays on the channel it had: a reconnect asks for that one again, not
        // for the refused frequency.
        const refused = this.tunesSent.shift() ?? "";
        if (refused !== "" && this.desiredFreq === refused) this.desiredFreq = this.confirmedFreq;
        ev.onTuneRejected?.(message.reason, refused);
        return;
      }
      case "tx_granted":
        this.txReply.cancel();
        ev.onTxGranted?.();
        return;
      case "tx_denied":
        this.endKeyed();
        ev.onTxDenied?.(message.reason);
        return;
      case "tx_begin":
        ev.onTxBegin?.(message.data);
        return;
      case "tx_speakers":
        ev.onTxSpeakers?.(message.callsigns);
        return;
      case "tx_end":
        this.endKeyed();
        if (message.speakerId === undefined) ev.onTxEnd?.(message.reason);
        else ev.onTxEnd?.(message.reason, message.speakerId);
        return;
      case "whisper_begin":
        ev.onWhisperBegin?.(message.speakerId, message.callsign);
        return;
      case "whisper_end":
        if (message.speakerId === undefined) ev.onWhisperEnd?.(message.reason);
        else ev.onWhisperEnd?.(message.reason, message.speakerId);
        return;
      case "emergency_ack":
        ev.onEmergencyAck?.(message.cad, message.scope, message.air);
        return;
      case "emergency_denied":
        ev.onEmergencyDenied?.(message.reason);
        return;
      case "emergency_end":
        ev.onEmergencyEnd?.();
        return;
      case "deafen_ack":
        this.deafenAcknowledged(message.active);
        return;
      case "muted":
        ev.onMuted?.(message.until);
        return;
      case "unmuted":
        ev.onUnmuted?.();
        return;
      case "roster":
        ev.onRoster?.(message.data);
        return;
      case "error":
        if (this.deafenInFlight > 0) this.revertDeafen();
        ev.onError?.(message.code);
        return;
      case "channels":
        ev.onChannels?.(message.rev);
        return;
    }
  }
}
