// An in-memory socket for driving RadioLink in tests, with a recorder for its callbacks.
import type { RadioLinkEvents, RadioSocket } from "../radioLink";

export class FakeSocket implements RadioSocket {
  readyState = 0;
  binaryType = "blob";
  onopen: ((event: any) => void) | null = null;
  onclose: ((event: any) => void) | null = null;
  onerror: ((event: any) => void) | null = null;
  onmessage: ((event: any) => void) | null = null;
  readonly sent: (string | Uint8Array)[] = [];
  closeCalls = 0;

  constructor(readonly url: string) {}

  send(data: string | Uint8Array): void {
    this.sent.push(data);
  }

  close(): void {
    this.closeCalls += 1;
    this.readyState = 3;
  }

  /** The text messages sent, parsed. */
  get texts(): unknown[] {
    return this.sent.filter((d): d is string => typeof d === "string").map((d) => JSON.parse(d));
  }

  serverOpen(): void {
    this.readyState = 1;
    this.onopen?.({ type: "open" });
  }

  serverMessage(data: unknown): void {
    this.onmessage?.({ data });
  }

  serverJson(value: unknown): void {
    this.serverMessage(JSON.stringify(value));
  }

  serverError(): void {
    this.onerror?.({ type: "error" });
  }

  serverClose(code = 1006, reason = ""): void {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
}

/** Records every callback of a link as [name, ...arguments], in order. */
export function recordEvents(): { events: RadioLinkEvents; log: unknown[][]; calls(name: string): unknown[][] } {
  const log: unknown[][] = [];
  const events = new Proxy(
    {},
    {
      get: (target: Record<string | symbol, unknown>, name) =>
        target[name] ?? ((...args: unknown[]) => void log.push([name, ...args])),
    },
  ) as RadioLinkEvents;
  return {
    events,
    log,
    calls: (name) => log.filter((entry) => entry[0] === name).map((entry) => entry.slice(1)),
  };
}
