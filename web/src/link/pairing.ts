// Device-code pairing: ask the dispatch server for a short code, report it with the
// approval page's address, and poll until the code is claimed, renewing expired codes.

import { defaultFetch, isSuccessStatus, type FetchFn, type FetchInit, type FetchResponse } from "./http";
import { isJsonObject } from "./json";
import { encodeUriComponent, resolveCadOrigin } from "./origin";
import { LEGACY_TOKEN_KEY, defaultStorage, type KeyValueStorage } from "./storage";
import { OneShot, defaultClearTimeout, defaultSetTimeout, type ClearTimeoutFn, type SetTimeoutFn } from "./timer";

export { defaultStorage } from "./storage";

export const PAIRING_POLL_INTERVAL_MS = 2000;
/** Seconds a code lives when the server names no positive lifetime. */
export const DEFAULT_CODE_LIFETIME_S = 300;

export interface PairingClaim {
  token: string;
  /** The community's gid; "" when the server sent none. */
  community: string;
  communityName?: string;
  /** null clears a stored icon when the claim is applied; absence keeps it. */
  communityIconUrl?: string | null;
}

export interface PairingOptions {
  origin?: string;
  fetchFn?: FetchFn;
  pollIntervalMs?: number;
  now?: () => number;
  setTimeoutFn?: SetTimeoutFn;
  clearTimeoutFn?: ClearTimeoutFn;
  /** Where a claimed token is also written under the legacy key; null for none. */
  storage?: KeyValueStorage | null;
  renewOnExpiry?: boolean;
  onCode?: (code: string, approvalUrl: string) => void;
  onError?: (error: Error) => void;
}

export class PairingCancelledError extends Error {
  constructor() {
    super("pairing cancelled");
    this.name = "PairingCancelledError";
  }
}

export class PairingExpiredError extends Error {
  constructor() {
    super("pairing code expired");
    this.name = "PairingExpiredError";
  }
}

export function pairingApprovalUrl(origin: string, code: string): string {
  return `${origin}/radio/pair?code=${encodeUriComponent(code)}`;
}

/** With adding true, the address with its query parameter `pick` set to "1". */
export function withPickParam(address: string, adding: boolean): string {
  if (!adding) return address;
  const hashAt = address.indexOf("#");
  const hash = hashAt >= 0 ? address.slice(hashAt) : "";
  const beforeHash = hashAt >= 0 ? address.slice(0, hashAt) : address;
  const queryAt = beforeHash.indexOf("?");
  const base = queryAt >= 0 ? beforeHash.slice(0, queryAt) : beforeHash;
  const query = queryAt >= 0 ? beforeHash.slice(queryAt + 1) : "";
  const kept = query.split("&").filter((part) => part !== "" && part.split("=")[0] !== "pick");
  return `${base}?${[...kept, "pick=1"].join("&")}${hash}`;
}

/** Writes the token under the legacy key when a storage is given, ignoring every error. */
export function storeLegacyToken(token: string, storage: KeyValueStorage | null): void {
  try {
    storage?.setItem(LEGACY_TOKEN_KEY, token);
  } catch {
    // The claim stands whether or not the legacy copy could be written.
  }
}

const asError = (error: unknown): Error => (error instanceof Error ? error : new Error(String(error)));

// The failures of requests that no server answered (the platform's own errors, unchanged).
const noAnswer = new WeakSet<Error>();

/** Whether a start or poll failure means that no server answered at all. */
export function isUnreachable(error: Error): boolean {
  return noAnswer.has(error);
}

async function send(fetchFn: FetchFn, url: string, init: FetchInit): Promise<FetchResponse> {
  try {
    return await fetchFn(url, init);
  } catch (error) {
    const failure = asError(error);
    noAnswer.add(failure);
    throw failure;
  }
}

const REQUEST: Omit<FetchInit, "method"> = { credentials: "omit", headers: { Accept: "application/json" } };

/** Reads a JSON body; the JSON value null fails the way reading a member of it would. */
async function readJsonBody(response: { json(): Promise<unknown> }, what: string): Promise<unknown> {
  const body = await response.json();
  if (body === null) throw new TypeError(`${what} returned null`);
  return body;
}

async function requestCode(fetchFn: FetchFn, origin: string): Promise<{ code: string; lifetimeS: number }> {
  const response = await send(fetchFn, `${origin}/api/radio/pair/start`, { method: "POST", ...REQUEST });
  if (!isSuccessStatus(response.status)) throw new Error(`pair/start returned ${response.status}`);
  const body = (await readJsonBody(response, "pair/start")) as Record<string, unknown>;
  const code = typeof body.code === "string" ? body.code.trim() : "";
  if (code === "") throw new Error("pair/start returned no code");
  const expiresIn = body.expires_in;
  return { code, lifetimeS: typeof expiresIn === "number" && expiresIn > 0 ? expiresIn : DEFAULT_CODE_LIFETIME_S };
}

type PollResult = { kind: "claimed"; claim: PairingClaim } | { kind: "expired" } | { kind: "pending" };

async function pollCode(fetchFn: FetchFn, origin: string, code: string): Promise<PollResult> {
  const url = `${origin}/api/radio/pair/poll?code=${encodeUriComponent(code)}`;
  const response = await send(fetchFn, url, { method: "GET", ...REQUEST });
  if (response.status === 404) return { kind: "expired" };
  if (!isSuccessStatus(response.status)) throw new Error(`pair/poll returned ${response.status}`);
  const body = await readJsonBody(response, "pair/poll");
  if (!isJsonObject(body) || body.status !== "claimed" || typeof body.token !== "string" || body.token === "") {
    return { kind: "pending" };
  }
  const claim: PairingClaim = {
    token: body.token,
    community: typeof body.community === "string" ? body.community : "",
  };
  if (typeof body.community_name === "string") claim.communityName = body.community_name;
  const icon = body.community_icon_url;
  if (typeof icon === "string" || icon === null) claim.communityIconUrl = icon;
  return { kind: "claimed", claim };
}

export class PairingClient {
  readonly origin: string;
  private readonly opts: Required<Omit<PairingOptions, "origin" | "onCode" | "onError">> &
    Pick<PairingOptions, "onCode" | "onError">;
  private cancelled = false;
  private running = false;
  private wake: (() => void) | null = null;
  private readonly sleepTimer: OneShot;
  private currentCode: string | null = null;

  constructor(options: PairingOptions = {}) {
    this.origin = options.origin ?? resolveCadOrigin();
    this.opts = {
      fetchFn: options.fetchFn ?? defaultFetch,
      pollIntervalMs: options.pollIntervalMs ?? PAIRING_POLL_INTERVAL_MS,
      now: options.now ?? (() => Date.now()),
      setTimeoutFn: options.setTimeoutFn ?? defaultSetTimeout,
      clearTimeoutFn: options.clearTimeoutFn ?? defaultClearTimeout,
      storage: options.storage === undefined ? defaultStorage() : options.storage,
      renewOnExpiry: options.renewOnExpiry ?? true,
      onCode: options.onCode,
      onError: options.onError,
    };
    this.sleepTimer = new OneShot(this.opts.setTimeoutFn, this.opts.clearTimeoutFn);
  }

  /** The code being polled, or null. */
  get code(): string | null {
    return this.currentCode;
  }

  get approvalUrl(): string | null {
    return this.currentCode === null ? null : pairingApprovalUrl(this.origin, this.currentCode);
  }

  get isCancelled(): boolean {
    return this.cancelled;
  }

  async startClaim(): Promise<PairingClaim> {
    if (this.running) throw new Error("pairing already started");
    this.running = true;
    try {
      return await this.run();
    } finally {
      this.running = false;
    }
  }

  async start(): Promise<string> {
    return (await this.startClaim()).token;
  }

  /** Ends the current wait at once; a request in flight is not aborted. For good. */
  cancel(): void {
    if (this.cancelled) return;
    this.cancelled = true;
    this.sleepTimer.cancel();
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }

  private async run(): Promise<PairingClaim> {
    const { fetchFn } = this.opts;
    for (;;) {
      if (this.cancelled) throw new PairingCancelledError();
      let started: { code: string; lifetimeS: number };
      try {
        started = await requestCode(fetchFn, this.origin);
      } catch (error) {
        this.opts.onError?.(asError(error));
        await this.sleep();
        continue;
      }
      const { code } = started;
      this.currentCode = code;
      this.opts.onCode?.(code, pairingApprovalUrl(this.origin, code));
      const deadline = this.opts.now() + started.lifetimeS * 1000;
      polling: while (this.opts.now() < deadline) {
        await this.sleep();
        if (this.cancelled) throw new PairingCancelledError();
        let result: PollResult;
        try {
          result = await pollCode(fetchFn, this.origin, code);
        } catch (error) {
          this.opts.onError?.(asError(error));
          continue;
        }
        switch (result.kind) {
          case "claimed":
            storeLegacyToken(result.claim.token, this.opts.storage);
            this.currentCode = null;
            return result.claim;
          case "expired":
            break polling;
          case "pending":
            break;
        }
      }
      this.currentCode = null;
      if (this.cancelled) throw new PairingCancelledError();
      if (!this.opts.renewOnExpiry) throw new PairingExpiredError();
    }
  }

  private sleep(): Promise<void> {
    if (this.cancelled) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        this.wake = null;
        resolve();
      };
      this.wake = done;
      this.sleepTimer.start(this.opts.pollIntervalMs, done);
    });
  }
}
