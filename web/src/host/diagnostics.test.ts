import { describe, expect, it } from "vitest";
import { diagnosticsText, type DiagnosticsInput } from "./diagnostics";

const input: DiagnosticsInput = {
  version: "0.6.0",
  platform: "Linux x86_64",
  cadOrigin: "https://cad.example.org",
  devOrigin: true,
  paired: true,
  screenKind: "idle",
  errorCode: null,
  micLabel: "DEFAULT",
  pttLabel: "MOUSE4",
  toggleShortcut: "CommandOrControl+Shift+R",
  positionLocked: false,
  autostart: true,
  token: "tok-5f2a9c31d",
};

describe("diagnosticsText", () => {
  it("is the twelve lines in order, without the device token", () => {
    const text = diagnosticsText(input, new Date(Date.UTC(2026, 11, 15, 21, 30, 5, 42)));
    expect(text.split("\n")).toEqual([
      "version: 0.6.0",
      "platform: Linux x86_64",
      "cadOrigin: https://cad.example.org (override)",
      "paired: yes",
      "screen: idle",
      "error: -",
      "mic: DEFAULT",
      "ptt: MOUSE4",
      "toggle: CommandOrControl+Shift+R",
      "positionLocked: no",
      "autostart: yes",
      "time: 2026-12-15T21:30:05.042Z",
    ]);
    expect(text).not.toContain(input.token!);
  });

  it("shows an unknown version, an error code and a plain origin", () => {
    const lines = diagnosticsText({ ...input, version: null, errorCode: "E20", devOrigin: false, paired: false }).split("\n");
    expect(lines[0]).toBe("version: unknown");
    expect(lines[2]).toBe("cadOrigin: https://cad.example.org");
    expect(lines[3]).toBe("paired: no");
    expect(lines[5]).toBe("error: E20");
    expect(lines[11]).toMatch(/^time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
});
