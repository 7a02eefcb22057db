import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Preset } from "../screen/screenState";
import { createAdjustOverlay } from "../screen/adjustOverlay";
import { Knobs } from "./Knobs";

afterEach(cleanup);

const preset = (label: string): Preset => ({ label, freqKhz: 106900, secure: false, bridged: false });
const FOUR = ["LEO RTO", "FIRE", "EMS", "DOT"].map(preset);
// The knob's cap stands with its centre at (100, 100).
const CENTRE = 100;
const R = 30;

function knobs(opts: { volume?: number; presets?: Preset[]; presetIndex?: number } = {}) {
  const props = {
    onVolumeChange: vi.fn(),
    onPresetSelect: vi.fn(),
    onAdjustStart: vi.fn(),
    onAdjustEnd: vi.fn(),
  };
  render(<Knobs volume={opts.volume ?? 0.5} presets={opts.presets ?? FOUR} presetIndex={opts.presetIndex ?? 0} {...props} />);
  for (const cap of document.querySelectorAll(".rad-knob__cap")) {
    cap.getBoundingClientRect = () => DOMRect.fromRect({ x: CENTRE - 22, y: CENTRE - 22, width: 44, height: 44 });
  }
  const vol = screen.getByRole("slider", { name: "Volume" });
  const ch = screen.getByRole("spinbutton", { name: "Channel" });
  return { ...props, vol, ch };
}

// A point on the circle around the centre, at an angle in degrees (0 is to the right, clockwise).
const at = (deg: number) => ({
  clientX: CENTRE + R * Math.cos((deg * Math.PI) / 180),
  clientY: CENTRE + R * Math.sin((deg * Math.PI) / 180),
  pointerId: 1,
});

function drag(el: HTMLElement, angles: number[]) {
  fireEvent.pointerDown(el, at(angles[0]!));
  for (const a of angles.slice(1)) fireEvent.pointerMove(el, at(a));
}

describe("volume knob", () => {
  it("a press near the centre neither drags nor starts an adjustment", () => {
    const k = knobs();
    fireEvent.pointerDown(k.vol, { clientX: CENTRE + 5, clientY: CENTRE, pointerId: 1 });
    fireEvent.pointerMove(k.vol, at(90));
    expect(k.onAdjustStart).not.toHaveBeenCalled();
    expect(k.onVolumeChange).not.toHaveBeenCalled();
  });

  it("stops at the end when turned past it and answers at once when turned back", () => {
    const k = knobs({ volume: 0.9 });
    drag(k.vol, [-90, -60, -30]);
    expect(k.onVolumeChange.mock.calls.at(-1)![0]).toBe(1);
    fireEvent.pointerMove(k.vol, at(-50));
    expect(k.onVolumeChange.mock.calls.at(-1)![0]).toBeCloseTo(0.9 + 7 / 270, 6);
    fireEvent.pointerUp(k.vol, { pointerId: 2 });
    expect(k.onAdjustEnd).not.toHaveBeenCalled();
    fireEvent.pointerUp(k.vol, { pointerId: 1 });
    expect(k.onAdjustStart).toHaveBeenCalledOnce();
    expect(k.onAdjustEnd).toHaveBeenCalledOnce();
  });

  it("tracks the turn across the ±180° seam", () => {
    const k = knobs({ volume: 0.5 });
    drag(k.vol, [170, -170]);
    expect(k.onVolumeChange.mock.calls.at(-1)![0]).toBeCloseTo(0.5 + 20 / 270, 6);
  });

  it.each([
    [0.97, "ArrowUp", 1],
    [0.5, "ArrowLeft", 0.45],
    [0.5, "Home", 0],
    [0.5, "End", 1],
  ])("from %s, %s gives %s", (volume, key, expected) => {
    const k = knobs({ volume });
    expect(fireEvent.keyDown(k.vol, { key })).toBe(false);
    expect(k.onVolumeChange.mock.calls[0]![0]).toBeCloseTo(expected, 9);
    expect(k.onAdjustStart).toHaveBeenCalledOnce();
    expect(k.onAdjustEnd).toHaveBeenCalledOnce();
  });

  it("steps by the wheel and leaves other keys alone", () => {
    const k = knobs({ volume: 0.5 });
    fireEvent.wheel(k.vol, { deltaY: -100 });
    fireEvent.wheel(k.vol, { deltaY: 100 });
    expect(k.onVolumeChange.mock.calls.map((c) => c[0])).toEqual([0.55, 0.45]);
    expect(fireEvent.keyDown(k.vol, { key: "Tab" })).toBe(true);
  });

  it("stands its pointer by the value and reads 0..100 for assistive technology", () => {
    const k = knobs({ volume: 0.8 });
    expect(k.vol.style.getPropertyValue("--rad-knob-angle")).toBe(`${-135 + 0.8 * 270}deg`);
    expect(k.vol.getAttribute("aria-valuenow")).toBe("80");
  });
});

describe("channel knob", () => {
  // Quarter turns are exact in floating point: 1.5 steps round up to 2, -1.5 steps up to -1.
  it.each([
    [31, 1],
    [-30, null],
    [-31, 3],
    [90, 2],
    [-90, 3],
  ])("a drag of %s degrees selects %s", (turn, expected) => {
    const k = knobs({ presetIndex: 0 });
    drag(k.ch, [0, turn / 2, turn]);
    expect(k.onPresetSelect.mock.calls.at(-1)?.[0] ?? null).toBe(expected);
  });

  it("wraps from the last preset to the first, by key and by wheel", () => {
    const k = knobs({ presetIndex: 3 });
    fireEvent.keyDown(k.ch, { key: "ArrowRight" });
    fireEvent.wheel(k.ch, { deltaY: -1 });
    expect(k.onPresetSelect.mock.calls).toEqual([[0], [0]]);
    expect(k.ch.getAttribute("aria-valuetext")).toBe("DOT");
    expect(k.ch.getAttribute("aria-valuenow")).toBe("4");
  });

  it("with one preset: pointer straight up, a drag selects nothing, a step selects it again", () => {
    const k = knobs({ presets: [preset("ONLY")] });
    expect(k.ch.style.getPropertyValue("--rad-knob-angle")).toBe("0deg");
    drag(k.ch, [0, 60, 120, 180]);
    expect(k.onPresetSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(k.ch, { key: "ArrowUp" });
    expect(k.onPresetSelect).toHaveBeenCalledExactlyOnceWith(0);
  });

  it("without presets ignores every step and drag and reads none", () => {
    const k = knobs({ presets: [] });
    drag(k.ch, [0, 90]);
    fireEvent.keyDown(k.ch, { key: "ArrowUp" });
    fireEvent.wheel(k.ch, { deltaY: 1 });
    expect(k.onPresetSelect).not.toHaveBeenCalled();
    expect(k.ch.getAttribute("aria-valuetext")).toBe("none");
    expect(k.ch.getAttribute("aria-valuemax")).toBe("1");
  });
});

describe("adjust overlay", () => {
  it("stays for a drag, and goes 1000 ms after the last of a run of steps", () => {
    vi.useFakeTimers();
    try {
      const hide = vi.fn();
      const overlay = createAdjustOverlay(hide);
      overlay.start();
      overlay.changed();
      vi.advanceTimersByTime(5000);
      expect(hide).not.toHaveBeenCalled();
      overlay.end();
      vi.advanceTimersByTime(999);
      expect(hide).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(hide).toHaveBeenCalledOnce();

      hide.mockClear();
      for (let notch = 0; notch < 3; notch++) {
        overlay.start();
        overlay.changed();
        overlay.end();
        vi.advanceTimersByTime(300);
      }
      vi.advanceTimersByTime(699);
      expect(hide).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(hide).toHaveBeenCalledOnce();

      overlay.changed();
      overlay.dispose();
      vi.advanceTimersByTime(2000);
      expect(hide).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });

  it("is driven by the knobs' start and end around each step", () => {
    const k = knobs();
    act(() => void fireEvent.wheel(k.vol, { deltaY: 1 }));
    expect(k.onAdjustStart.mock.invocationCallOrder[0]).toBeLessThan(k.onVolumeChange.mock.invocationCallOrder[0]!);
    expect(k.onAdjustEnd.mock.invocationCallOrder[0]).toBeGreaterThan(k.onVolumeChange.mock.invocationCallOrder[0]!);
  });
});
