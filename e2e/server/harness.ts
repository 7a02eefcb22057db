// Starts the real dispatch server on a free loopback port with a fresh data folder, seeds a
// community through the admin command, and pairs devices with the front end's own clients.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { WebSocket } from "ws";
import { PairingClient, type PairingClaim } from "../../web/src/link/pairing";
import { RadioLink, type RadioLinkEvents, type RadioLinkOptions, type RadioSocket } from "../../web/src/link/radioLink";
import { radioSocketUrl } from "../../web/src/link/origin";

const run = promisify(execFile);
const root = resolve(import.meta.dirname, "../..");
export const serverBinary =
  process.env.QV_DISPATCH_BIN ?? join(root, "build/release/server/quenvale-dispatch");

export interface Server {
  origin: string;
  port: number;
  dataDir: string;
  process: ChildProcess;
  log: () => string;
  /** SIGTERM and wait for the exit. */
  stop(): Promise<void>;
  /** SIGKILL and wait for the exit. */
  kill(): Promise<void>;
}

export interface ServerSettings {
  dataDir?: string;
  port?: number;
  args?: string[];
  /** The hard limit on open files the server starts under. */
  openFiles?: number;
}

const folders: string[] = [];
const running: Server[] = [];

export function freshDataDir(): string {
  const dir = mkdtempSync(join(tmpdir(), "qv-dispatch-"));
  folders.push(dir);
  return dir;
}

/** Stops every server and removes every data folder of the test file. */
export async function cleanUp(): Promise<void> {
  await Promise.all(running.splice(0).map((s) => s.stop()));
  for (const dir of folders.splice(0)) rmSync(dir, { recursive: true, force: true });
}

/** Starts the server on `dataDir`, or on a fresh folder where it starts a new database. */
export async function startServer(settings: ServerSettings = {}): Promise<Server> {
  const dataDir = settings.dataDir ?? freshDataDir();
  const create = settings.dataDir === undefined ? ["--create"] : [];
  const serveArgs = ["serve", "--data", dataDir, ...create, "--port", String(settings.port ?? 0), ...(settings.args ?? [])];
  const child =
    settings.openFiles === undefined
      ? spawn(serverBinary, serveArgs, { stdio: ["ignore", "ignore", "pipe"] })
      : spawn("bash", ["-c", `ulimit -Sn 256 && ulimit -Hn ${settings.openFiles} && exec "$0" "$@"`, serverBinary, ...serveArgs], {
          stdio: ["ignore", "ignore", "pipe"],
        });
  let stderr = "";
  const exited = new Promise<void>((done) => child.once("exit", () => done()));
  const port = await new Promise<number>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${stderr}`)), 10_000);
    child.stderr!.on("data", (chunk: Buffer) => {
      stderr += chunk.toString();
      const match = /\[dispatch\] listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(stderr);
      if (match) {
        clearTimeout(timer);
        done(Number(match[1]));
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`server exited with ${code}:\n${stderr}`));
    });
  });
  const signal = (name: NodeJS.Signals) => async () => {
    const index = running.indexOf(server);
    if (index >= 0) running.splice(index, 1);
    if (child.exitCode === null && child.signalCode === null) child.kill(name);
    await exited;
  };
  const server: Server = {
    origin: `http://127.0.0.1:${port}`,
    port,
    dataDir,
    process: child,
    log: () => stderr,
    stop: signal("SIGTERM"),
    kill: signal("SIGKILL"),
  };
  running.push(server);
  return server;
}

export async function admin(dataDir: string, ...args: string[]): Promise<string> {
  const { stdout } = await run(serverBinary, ["admin", "--data", dataDir, ...args]);
  return stdout;
}

export interface Demo {
  keys: Record<string, string>;
}

/** Community "vsr" (in a new database when the folder has none): LEO and FD, an open and a LEO-only channel, four units and a dispatcher. */
export async function seedCommunity(dataDir: string): Promise<Demo> {
  await admin(dataDir, "--create", "community-add", "vsr", "Velmora State Roleplay", "--icon", "https://example.test/vsr.png");
  await admin(dataDir, "department-add", "vsr", "LEO", "Law Enforcement");
  await admin(dataDir, "department-add", "vsr", "FD", "Fire Department");
  await admin(dataDir, "channel-add", "vsr", "106900", "leo rto");
  await admin(dataDir, "channel-add", "vsr", "92600", "Fire Dispatch Main");
  await admin(dataDir, "channel-add", "vsr", "155000", "Tac One", "--access", "LEO");
  const keys: Record<string, string> = {};
  const units: [string, string[]][] = [
    ["1A-12", ["--departments", "LEO"]],
    ["1A-14", ["--departments", "LEO"]],
    ["1A-20", ["--departments", "LEO"]],
    ["E-7", ["--departments", "FD"]],
    ["DISPATCH", ["--dispatcher"]],
  ];
  for (const [callsign, extra] of units) {
    const out = await admin(dataDir, "unit-add", "vsr", callsign, ...extra);
    keys[callsign] = /key: (\S+)/.exec(out)![1]!;
  }
  return { keys };
}

/** Approves a code on the approval page as a browser's form would. */
export async function approve(origin: string, code: string, key: string): Promise<Response> {
  return fetch(`${origin}/radio/pair`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code, key }).toString(),
  });
}

/** Pairs one device with the unit key through PairingClient, approving its first code. */
export async function pair(origin: string, key: string): Promise<PairingClaim> {
  let approval: Promise<Response> | null = null;
  const client = new PairingClient({
    origin,
    storage: null,
    pollIntervalMs: 50,
    onCode: (code) => {
      approval ??= approve(origin, code, key);
    },
  });
  const claim = await client.startClaim();
  const page = await approval!;
  if (page.status !== 200) throw new Error(`approval answered ${page.status}`);
  return claim;
}

export const wsFactory = (url: string): RadioSocket => new WebSocket(url) as unknown as RadioSocket;

/** The socket address as the front end builds it for a page served from the server itself. */
export function socketUrl(origin: string, token: string | null): string {
  const url = new URL(origin);
  return radioSocketUrl(token, { protocol: url.protocol, hostname: url.hostname, origin });
}

export interface LinkHandle {
  link: RadioLink;
  log: [string, ...unknown[]][];
  calls(name: string): unknown[][];
}

/** A RadioLink over `ws` that records every callback as [name, ...arguments]. */
export function openLink(
  origin: string,
  token: string | null,
  extra: Partial<RadioLinkEvents> = {},
  options: RadioLinkOptions = {},
): LinkHandle {
  const log: [string, ...unknown[]][] = [];
  const events = new Proxy(extra as RadioLinkEvents, {
    get(target, name: string) {
      return (...args: unknown[]) => {
        log.push([name, ...args]);
        (target as Record<string, ((...a: unknown[]) => void) | undefined>)[name]?.(...args);
      };
    },
    has: () => true,
  });
  const link = new RadioLink(socketUrl(origin, token), events, { socketFactory: wsFactory, ...options });
  link.connect();
  links.push(link);
  return { link, log, calls: (name) => log.filter((entry) => entry[0] === name).map((entry) => entry.slice(1)) };
}

/** Ends the link's socket at once, as a lost network does; the link reconnects by itself. */
export function dropLink(h: LinkHandle): void {
  (h.link as unknown as { socket: WebSocket }).socket.terminate();
}

/**
 * What the radio's controller makes of the callbacks so far for its mute notice and its
 * private audio: "tuned" forgets both, "muted" and "unmuted" set and clear the mute, and
 * "whisper_end" without a speaker ends every whisper.
 */
export function radioView(h: LinkHandle): { mutedUntil: number | null | undefined; whispers: unknown[] } {
  let mutedUntil: number | null | undefined;
  let whispers: unknown[] = [];
  for (const [name, ...args] of h.log) {
    if (name === "onTuned") {
      mutedUntil = undefined;
      whispers = [];
    } else if (name === "onMuted") mutedUntil = (args[0] as number | null | undefined) ?? null;
    else if (name === "onUnmuted") mutedUntil = undefined;
    else if (name === "onWhisperBegin") whispers.push(args[0]);
    else if (name === "onWhisperEnd") whispers = args[1] === undefined ? [] : whispers.filter((id) => id !== args[1]);
  }
  return { mutedUntil, whispers };
}

const links: RadioLink[] = [];
export function closeLinks(): void {
  for (const link of links.splice(0)) link.close();
}

export function until(check: () => boolean, ms = 5000, what = "condition"): Promise<void> {
  const started = Date.now();
  return new Promise((done, fail) => {
    const poll = () => {
      if (check()) done();
      else if (Date.now() - started > ms) fail(new Error(`timed out waiting for ${what}`));
      else setTimeout(poll, 5);
    };
    poll();
  });
}

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

/** A dispatcher's socket: JSON messages in and out, signed in with its unit key. */
export class Dispatcher {
  readonly messages: { type: string; data?: any }[] = [];
  readonly frames: Buffer[] = [];
  closeCode: number | null = null;
  private constructor(readonly socket: WebSocket) {
    socket.on("message", (data: Buffer, binary: boolean) => {
      if (binary) this.frames.push(data);
      else this.messages.push(JSON.parse(data.toString()));
    });
    socket.on("close", (code) => (this.closeCode = code));
  }

  static async connect(origin: string, key: string): Promise<Dispatcher> {
    const socket = new WebSocket(`${origin.replace("http", "ws")}/dispatch/ws`);
    const d = new Dispatcher(socket);
    await new Promise((done, fail) => {
      socket.once("open", done);
      socket.once("error", fail);
    });
    d.send("auth", { key });
    await until(() => d.closeCode !== null || d.messages.some((m) => m.type === "auth_ok"), 5000, "auth_ok");
    return d;
  }

  send(type: string, data?: unknown): void {
    this.socket.send(JSON.stringify(data === undefined ? { type } : { type, data }));
  }

  async request(type: string, data: unknown, answer: string): Promise<any> {
    const seen = this.messages.length;
    this.send(type, data);
    await until(() => this.messages.slice(seen).some((m) => m.type === answer || m.type === "error"), 5000, answer);
    return this.messages.slice(seen).find((m) => m.type === answer || m.type === "error");
  }

  close(): void {
    this.socket.close();
  }
}

/** Sends `text` on a fresh socket (from `localAddress`, a loopback address) and resolves to
 * all it got back once the server closed it, or after `ms`. */
export function rawSend(port: number, text: string, localAddress = "127.0.0.1", ms = 2000): Promise<string> {
  return new Promise((done) => {
    const socket = connect({ port, host: "127.0.0.1", localAddress }, () => socket.write(text));
    let answer = "";
    socket.on("data", (chunk) => (answer += chunk.toString()));
    socket.on("error", () => done(answer));
    socket.on("close", () => done(answer));
    setTimeout(() => socket.destroy(), ms);
  });
}
