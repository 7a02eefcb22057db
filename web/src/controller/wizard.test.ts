import { describe, expect, it } from "vitest";
import {
  INITIAL_WIZARD,
  manualSwitch,
  progressView,
  resultView,
  scanSelectDecision,
  scanStartDecision,
  setupDonePatch,
  setupReducer,
  shouldStartSetup,
  silentDelayMs,
  showingScan,
  type SetupAction,
  type WizardState,
} from "./wizard";

const at = (step: WizardState["step"], capturing = false): WizardState => ({ step, capturing, exit: null });

describe("setupReducer", () => {
  it.each<[WizardState, SetupAction, WizardState]>([
    [at("mic"), "select", at("ptt", true)],
    [at("ptt", true), "select", at("done")],
    [at("done"), "select", { ...at("done"), exit: "completed" }],
    [at("ptt", true), "captured", at("done")],
    [at("mic"), "captured", at("mic")],
    [at("done"), "timeout", { ...at("done"), exit: "completed" }],
    [at("ptt", true), "timeout", at("ptt", true)],
    [at("ptt", true), "back", { step: "ptt", capturing: false, exit: "abandoned" }],
    [{ ...at("mic"), exit: "abandoned" }, "select", { ...at("mic"), exit: "abandoned" }],
  ])("%o + %s", (from, action, to) => {
    expect(setupReducer(from, action)).toEqual(to);
  });

  it("walks the whole road from the initial state", () => {
    const end = (["select", "captured", "timeout"] as const).reduce((s, a) => setupReducer(s, a), INITIAL_WIZARD);
    expect(end.exit).toBe("completed");
  });

  it("goes from the microphone to the end where there is no talk key to catch", () => {
    expect(setupReducer(at("mic"), "select", false)).toEqual(at("done"));
    expect(setupReducer(at("done"), "select", false)).toEqual({ ...at("done"), exit: "completed" });
  });
});

describe("start and end", () => {
  const ready = { settingsReady: true, hasToken: true, setupDone: false, tokenArrived: false, launchChecked: false };
  it.each([
    ["first launch check", ready, true],
    ["after the launch check", { ...ready, launchChecked: true }, false],
    ["a token has just arrived", { ...ready, launchChecked: true, tokenArrived: true }, true],
    ["set-up already done", { ...ready, setupDone: true, tokenArrived: true }, false],
    ["settings not loaded", { ...ready, settingsReady: false }, false],
    ["no token", { ...ready, hasToken: false }, false],
  ])("%s", (_name, input, want) => {
    expect(shouldStartSetup(input)).toBe(want);
  });

  it("writes setupDone unless a re-run is abandoned", () => {
    expect(setupDonePatch("abandoned", true)).toBeNull();
    expect(setupDonePatch("abandoned", false)).toEqual({ setupDone: true });
    expect(setupDonePatch("completed", true)).toEqual({ setupDone: true });
  });
});

describe("scan view decisions", () => {
  const counting = { phase: "countdown", digit: 3, round: 1 } as const;
  const found = { phase: "found", deviceId: "d1", label: "USB" } as const;
  const silent = { phase: "silent" } as const;
  const manual = { phase: "manual", level: null } as const;

  it.each([
    [null, "start", "advance", manual, null, false],
    [counting, "retry-screen", "ignore", manual, null, true],
    [found, "keep", "keep-found", manual, null, true],
    [silent, "keep", "retry", manual, 5000, true],
    [manual, "keep", "advance", null, null, false],
  ])("%o", (view, start, select, toManual, delay, shown) => {
    expect(scanStartDecision(view)).toBe(start);
    expect(scanSelectDecision(view)).toBe(select);
    expect(manualSwitch(view)).toEqual(view === null ? null : toManual);
    expect(silentDelayMs(view)).toBe(delay);
    expect(showingScan(view)).toBe(shown);
  });

  it("maps progress and results to views", () => {
    expect(progressView({ phase: "countdown", digit: 2, round: 1, serial: { n: 1, of: 2 } })).toEqual({
      phase: "countdown",
      digit: 2,
      round: 1,
      serial: { n: 1, of: 2 },
    });
    expect(progressView({ phase: "listening", level: 40, round: 2 })).toEqual({ phase: "listening", level: 40 });
    expect(progressView({ phase: "after", round: 1, serial: { n: 2, of: 2 } })).toEqual({ phase: "after", serial: { n: 2, of: 2 } });
    expect(resultView({ kind: "stalled" })).toEqual({ phase: "silent", why: "stalled" });
    expect(resultView({ kind: "unavailable" })).toEqual({ phase: "manual", level: null });
    expect(resultView({ kind: "cancelled" })).toBeNull();
    expect(resultView({ kind: "found", deviceId: "x", label: "Mic" })).toEqual({ phase: "found", deviceId: "x", label: "Mic" });
  });
});
