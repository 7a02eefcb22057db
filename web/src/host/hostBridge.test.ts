import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  getPttBinding,
  getPttCatalog,
  isDesktopShell,
  onDiagnosticsRequest,
  onMicrophoneGone,
  onMicrophoneMoved,
  onOverlayToggle,
  onPairingReset,
  onPttCapture,
  onPttPressRelease,
  openExternal,
  quitApp,
  reportDiagnostics,
  resetWebviewPermissions,
  setHitRect,
  setPttBinding,
  setPttCaptureMode,
  setPttEnabled,
} from "./hostBridge";
import { SHELL_GLOBAL } from "./shellGlobal";
import { DEFAULT_PTT_CATALOG } from "./talkKey";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";

let logs: unknown[][];

beforeEach(() => {
  logs = [];
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push([level, ...args]));
  }
});

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
  vi.restoreAllMocks();
});

const subscriptions = [
  () => onPttPressRelease(() => undefined, () => undefined),
  () => onPttCapture(() => undefined),
  () => onOverlayToggle(() => undefined),
  () => onDiagnosticsRequest(() => undefined),
  () => onPairingReset(() => undefined),
  () => onMicrophoneMoved(() => undefined),
];

describe("outside the desktop shell", () => {
  it("every wrapper gives its default without a log line", async () => {
    vi.spyOn(window, "open").mockReturnValue(null);
    expect(isDesktopShell()).toBe(false);
    expect(await getPttCatalog()).toEqual(DEFAULT_PTT_CATALOG);
    expect(await getPttCatalog()).toHaveLength(7);
    expect(await getPttBinding()).toBeNull();
    expect(await setPttBinding({ kind: "key", code: 65 })).toBe(false);
    expect(await quitApp()).toBe(false);
    expect(await resetWebviewPermissions()).toBe(false);
    expect(await setHitRect(0, 0, 10, 10)).toBeUndefined();
    expect(await setPttEnabled(true)).toBeUndefined();
    expect(await setPttCaptureMode(true)).toBeUndefined();
    expect(await reportDiagnostics("text")).toBeUndefined();
    for (const subscribe of subscriptions) {
      const unsubscribe = await subscribe();
      expect(unsubscribe()).toBeUndefined();
    }
    expect(logs).toEqual([]);
  });

  it("openExternal takes the browser route: false when the pop-up is blocked or there is no window.open", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(await openExternal("https://example.org/approve")).toBe(false);
    expect(open).toHaveBeenCalledWith("https://example.org/approve", "_blank");

    const opened = { opener: window as unknown };
    open.mockReturnValue(opened as unknown as Window);
    expect(await openExternal("https://example.org/approve")).toBe(true);
    expect(opened.opener).toBeNull();

    const sealed = Object.defineProperty({}, "opener", { get: () => window, set: () => { throw new Error("no"); } });
    open.mockReturnValue(sealed as Window);
    expect(await openExternal("https://example.org/x")).toBe(true);

    open.mockImplementation(() => { throw new Error("denied"); });
    expect(await openExternal("https://example.org/x")).toBe(false);

    vi.stubGlobal("open", undefined);
    expect(await openExternal("https://example.org/x")).toBe(false);
    vi.unstubAllGlobals();
  });

  it("asks afresh on every call", () => {
    expect(isDesktopShell()).toBe(false);
    const fake = installFakeShell();
    expect(isDesktopShell()).toBe(true);
    fake.uninstall();
    expect(isDesktopShell()).toBe(false);
  });
});

describe("inside the desktop shell", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it("sends each command its argument object and uses the reply", async () => {
    const catalog = [{ binding: { kind: "key", code: 65 }, label: "A" }];
    Object.assign(shell.commands, {
      set_hit_rect: () => null,
      quit_app: () => null,
      get_ptt_catalog: () => catalog,
      get_ptt_binding: () => ({ kind: "mouse", code: 2 }),
      set_ptt_binding: (args: Record<string, unknown>) => args.binding,
      set_ptt_enabled: () => null,
      set_ptt_capture_mode: () => null,
      report_diagnostics: () => null,
      reset_webview_permissions: () => null,
      open_external: () => null,
    });
    await setHitRect(1.5, 2, 3, 4, [{ x: 1.5, y: 2, width: 3, height: 1 }]);
    expect(await quitApp()).toBe(true);
    expect(await getPttCatalog()).toEqual(catalog);
    expect(await getPttBinding()).toEqual({ kind: "mouse", code: 2 });
    expect(await setPttBinding({ kind: "key", code: 84 })).toBe(true);
    await setPttEnabled(false);
    await setPttCaptureMode(true);
    await reportDiagnostics("version: 1");
    expect(await resetWebviewPermissions()).toBe(true);
    expect(await openExternal("https://example.org")).toBe(true);
    expect(shell.calls).toEqual([
      { name: "set_hit_rect", args: { x: 1.5, y: 2, width: 3, height: 4, parts: [{ x: 1.5, y: 2, width: 3, height: 1 }] } },
      { name: "quit_app", args: {} },
      { name: "get_ptt_catalog", args: {} },
      { name: "get_ptt_binding", args: {} },
      { name: "set_ptt_binding", args: { binding: { kind: "key", code: 84 } } },
      { name: "set_ptt_enabled", args: { enabled: false } },
      { name: "set_ptt_capture_mode", args: { enabled: true } },
      { name: "report_diagnostics", args: { text: "version: 1" } },
      { name: "reset_webview_permissions", args: {} },
      { name: "open_external", args: { url: "https://example.org" } },
    ]);
    expect(logs).toEqual([]);
  });

  it("refused commands give the defaults; only the permission reset logs", async () => {
    for (const name of ["set_hit_rect", "quit_app", "get_ptt_catalog", "get_ptt_binding", "set_ptt_binding", "set_ptt_enabled",
      "set_ptt_capture_mode", "report_diagnostics", "reset_webview_permissions"]) {
      shell.commands[name] = () => { throw "refused by the host"; };
    }
    await expect(setHitRect(0, 0, 0, 0)).resolves.toBeUndefined();
    expect(await quitApp()).toBe(false);
    expect(await getPttCatalog()).toEqual(DEFAULT_PTT_CATALOG);
    expect(await getPttBinding()).toBeNull();
    expect(await setPttBinding({ kind: "key", code: 84 })).toBe(false);
    await expect(setPttEnabled(true)).resolves.toBeUndefined();
    await expect(setPttCaptureMode(true)).resolves.toBeUndefined();
    await expect(reportDiagnostics("x")).resolves.toBeUndefined();
    expect(logs).toEqual([]);
    expect(await resetWebviewPermissions()).toBe(false);
    expect(logs).toEqual([["error", "[shell] reset_webview_permissions failed:", "refused by the host"]]);
  });

  it.each([
    ["an empty list", []],
    ["not a list", { binding: { kind: "key", code: 1 }, label: "X" }],
    ["an entry without a label", [{ binding: { kind: "key", code: 1 } }]],
    ["an entry with a bad binding", [{ binding: { kind: "pad", code: 1 }, label: "X" }]],
  ])("a catalogue reply of %s gives the built-in catalogue", async (_what, reply) => {
    shell.commands.get_ptt_catalog = () => reply;
    expect(await getPttCatalog()).toEqual(DEFAULT_PTT_CATALOG);
  });

  it.each([
    ["null (none installed)", null, null],
    ["a binding", { kind: "key", code: 20 }, { kind: "key", code: 20 }],
    ["a text", "T", null],
    ["a negative code", { kind: "key", code: -1 }, null],
  ])("a binding reply of %s gives %j", async (_what, reply, expected) => {
    shell.commands.get_ptt_binding = () => reply;
    expect(await getPttBinding()).toEqual(expected);
  });

  it("openExternal tries the shell's URL opener when open_external is refused, then the browser", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    shell.commands.open_external = () => { throw "refusing to open a non-http(s) url"; };
    shell.commands["opener:open_url"] = () => null;
    expect(await openExternal("mailto:ops@example.org")).toBe(true);
    expect(shell.calls.map((c) => c.name)).toEqual(["open_external", "opener:open_url"]);
    expect(shell.calls[1]!.args).toEqual({ url: "mailto:ops@example.org" });
    expect(open).not.toHaveBeenCalled();

    shell.commands["opener:open_url"] = () => { throw "not allowed"; };
    expect(await openExternal("mailto:ops@example.org")).toBe(false);
    expect(open).toHaveBeenCalledWith("mailto:ops@example.org", "_blank");
  });

  it("a bridge object without its operations is no shell to talk to, and nothing throws", async () => {
    Object.defineProperty(globalThis, SHELL_GLOBAL, { value: {}, configurable: true });
    expect(isDesktopShell()).toBe(true);
    expect(await getPttCatalog()).toEqual(DEFAULT_PTT_CATALOG);
    expect(await quitApp()).toBe(false);
    const unsubscribe = await onOverlayToggle(() => undefined);
    expect(() => unsubscribe()).not.toThrow();
    const invoke = () => { throw new Error("synchronous failure"); };
    Object.defineProperty(globalThis, SHELL_GLOBAL, { value: { invoke, listen: invoke }, configurable: true });
    expect(await setPttBinding({ kind: "key", code: 84 })).toBe(false);
    await expect(onPttCapture(() => undefined)).resolves.toBeTypeOf("function");
  });

  it("subscriptions deliver their events; one unsubscribe ends both talk-key listeners", async () => {
    const seen: unknown[] = [];
    const stopPtt = await onPttPressRelease(() => seen.push("press"), () => seen.push("release"));
    expect(shell.calls.map((c) => c.args.event)).toEqual(["ptt://press", "ptt://release"]);
    await onPttCapture((binding) => seen.push(binding));
    await onOverlayToggle((...args) => seen.push(["toggle", ...args]));
    await onDiagnosticsRequest((...args) => seen.push(["diagnostics", ...args]));
    await onPairingReset((...args) => seen.push(["pairing", ...args]));
    await onMicrophoneMoved((description) => seen.push(["moved", description]));
    await onMicrophoneGone(() => seen.push(["gone"]));

    shell.emit("ptt://press", { kind: "key", code: 84 });
    shell.emit("ptt://release", { kind: "key", code: 84 });
    shell.emit("ptt://capture", { kind: "mouse", code: 2 });
    shell.emit("overlay://toggle", null);
    shell.emit("diagnostics://request", null);
    shell.emit("pairing://reset", null);
    shell.emit("microphone://moved", { description: "Headset Mic" });
    shell.emit("microphone://gone", {});
    expect(seen).toEqual(["press", "release", { kind: "mouse", code: 2 }, ["toggle"], ["diagnostics"], ["pairing"], ["moved", "Headset Mic"], ["gone"]]);

    stopPtt();
    expect(shell.listenerCount("ptt://press")).toBe(0);
    expect(shell.listenerCount("ptt://release")).toBe(0);
    expect(shell.listenerCount("ptt://capture")).toBe(1);
  });

  it("a capture payload that is not a binding and a move without a description are dropped; a record of the wrong shape does not throw", async () => {
    const captured: unknown[] = [];
    const toggles: number[] = [];
    const moves: string[] = [];
    await onPttCapture((binding) => captured.push(binding));
    await onOverlayToggle(() => toggles.push(1));
    await onMicrophoneMoved((description) => moves.push(description));
    shell.emit("ptt://capture", "T");
    shell.emit("ptt://capture", [84]);
    shell.emitRecord("ptt://capture", null);
    shell.emitRecord("overlay://toggle", 7);
    for (const payload of [null, "Headset Mic", { description: "" }, { description: 7 }]) shell.emit("microphone://moved", payload);
    expect(captured).toEqual([]);
    expect(moves).toEqual([]);
    expect(toggles).toEqual([1]);
  });

  it("a refused listen gives a no-op unsubscribe, a refused unlisten is swallowed", async () => {
    shell.commands["event:listen"] = () => { throw "event:listen not allowed on window main"; };
    const unsubscribe = await onPairingReset(() => undefined);
    expect(() => unsubscribe()).not.toThrow();
    shell.commands["event:listen"] = () => null;
    shell.commands["event:unlisten"] = () => { throw "gone"; };
    const stop = await onPairingReset(() => undefined);
    expect(() => stop()).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(logs).toEqual([]);
  });
});
