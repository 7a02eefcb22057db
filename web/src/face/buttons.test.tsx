import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EMER_HOLD_MS, EmergencyButton } from "./EmergencyButton";
import { NavPad } from "./NavPad";
import { PttButton } from "./PttButton";

afterEach(cleanup);

describe("navigation pad", () => {
  it("acts once on an auto-repeated Enter, and the Deafen key works while the pad is disabled", () => {
    const onUp = vi.fn();
    const onDeafenToggle = vi.fn();
    const { rerender } = render(<NavPad onUp={onUp} onDeafenToggle={onDeafenToggle} />);
    const up = screen.getByRole("button", { name: "Up" });
    fireEvent.keyDown(up, { key: "Enter" });
    fireEvent.keyDown(up, { key: "Enter", repeat: true });
    expect(onUp).toHaveBeenCalledOnce();

    rerender(<NavPad onUp={onUp} onDeafenToggle={onDeafenToggle} disabled deafened />);
    fireEvent.pointerDown(up);
    expect(onUp).toHaveBeenCalledOnce();
    const deafen = screen.getByRole("button", { name: "Deafen" });
    fireEvent.pointerDown(deafen);
    expect(onDeafenToggle).toHaveBeenCalledOnce();
    expect(deafen.className).toBe("rad-nav__deafen is-on");
    expect(deafen.getAttribute("aria-pressed")).toBe("true");
  });

  it("holds its keys in order: Menu, Deafen, the pad's five, Back", () => {
    render(<NavPad />);
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Menu",
      "Deafen",
      "Up",
      "Right",
      "Down",
      "Left",
      "Select",
      "Back",
    ]);
  });
});

describe("talk button", () => {
  function ptt(disabled = false) {
    const onPress = vi.fn();
    const onRelease = vi.fn();
    const view = render(<PttButton active={false} onPress={onPress} onRelease={onRelease} disabled={disabled} />);
    return { onPress, onRelease, view, button: screen.getByRole("button", { name: "Push to talk" }) };
  }

  it("transmits from pointer down to pointer up, once, even when the pointer leaves it", () => {
    const p = ptt();
    fireEvent.pointerDown(p.button, { pointerId: 3 });
    fireEvent.pointerDown(p.button, { pointerId: 3 });
    fireEvent.pointerLeave(p.button, { pointerId: 3 });
    expect(p.onRelease).not.toHaveBeenCalled();
    fireEvent.pointerUp(p.button, { pointerId: 3 });
    fireEvent.lostPointerCapture(p.button, { pointerId: 3 });
    expect(p.onPress).toHaveBeenCalledOnce();
    expect(p.onRelease).toHaveBeenCalledOnce();
  });

  it("tabbing away from a hold on Space releases it; a repeat does not press again", () => {
    const p = ptt();
    fireEvent.keyDown(p.button, { key: " " });
    fireEvent.keyDown(p.button, { key: " ", repeat: true });
    fireEvent.blur(p.button);
    expect(p.onPress).toHaveBeenCalledOnce();
    expect(p.onRelease).toHaveBeenCalledOnce();
  });

  it("unmounting while held releases once; a hold that began before disabling still ends", () => {
    const p = ptt();
    fireEvent.keyDown(p.button, { key: "Enter" });
    p.view.rerender(<PttButton active onPress={p.onPress} onRelease={p.onRelease} disabled />);
    expect(p.button.className).toBe("rad-ptt is-active");
    fireEvent.keyDown(p.button, { key: "Enter" });
    p.view.unmount();
    expect(p.onPress).toHaveBeenCalledOnce();
    expect(p.onRelease).toHaveBeenCalledOnce();
  });

  it("a disabled button takes no press", () => {
    const p = ptt(true);
    fireEvent.pointerDown(p.button);
    fireEvent.keyDown(p.button, { key: "Enter" });
    expect(p.onPress).not.toHaveBeenCalled();
  });
});

describe("emergency button", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "setTimeout"] }));
  afterEach(() => vi.useRealTimers());

  function emer(active: boolean, disabled = false) {
    const onActivate = vi.fn();
    const onCancel = vi.fn();
    const view = render(<EmergencyButton active={active} onActivate={onActivate} onCancel={onCancel} disabled={disabled} />);
    return { onActivate, onCancel, view, button: screen.getByRole("button") };
  }
  const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

  it.each([
    { active: false, holdMs: 1400, activations: 1, cancels: 0 },
    { active: false, holdMs: 1600, activations: 1, cancels: 0 },
    { active: true, holdMs: 1400, activations: 0, cancels: 0 },
    { active: true, holdMs: 1600, activations: 0, cancels: 1 },
  ])("active $active, held $holdMs ms", ({ active, holdMs, activations, cancels }) => {
    const e = emer(active);
    fireEvent.pointerDown(e.button, { pointerId: 1 });
    advance(holdMs);
    if (holdMs >= EMER_HOLD_MS) {
      // Acted at 1.5 s, before the release, and the ring stays full until then.
      expect(e.onActivate.mock.calls.length + e.onCancel.mock.calls.length).toBe(1);
      expect(e.button.querySelector("circle")!.getAttribute("stroke-dashoffset")).toBe("0");
    }
    expect(e.button.classList.contains("is-holding")).toBe(true);
    fireEvent.pointerUp(e.button, { pointerId: 1 });
    expect(e.onActivate).toHaveBeenCalledTimes(activations);
    expect(e.onCancel).toHaveBeenCalledTimes(cancels);
    expect(e.button.classList.contains("is-holding")).toBe(false);
  });

  it.each(["pointerCancel", "blur"] as const)("a %s during a hold does nothing and empties the ring", (what) => {
    const e = emer(false);
    fireEvent.keyDown(e.button, { key: "Enter" });
    advance(700);
    fireEvent[what](e.button);
    advance(2000);
    fireEvent.keyUp(e.button, { key: "Enter" });
    expect(e.onActivate).not.toHaveBeenCalled();
    expect(e.button.classList.contains("is-holding")).toBe(false);
  });

  it("ignores presses while disabled and labels a held emergency", () => {
    const e = emer(true, true);
    fireEvent.pointerDown(e.button);
    fireEvent.keyDown(e.button, { key: " " });
    advance(2000);
    fireEvent.keyUp(e.button, { key: " " });
    expect(e.onCancel).not.toHaveBeenCalled();
    expect(e.button.getAttribute("aria-label")).toBe("Cancel emergency (hold)");
  });
});

describe("a keyboard hold ends only when its own key goes up", () => {
  const onAlone = vi.fn();
  const holds = {
    // Each gives the callback that ends the hold (a release, or a tap's activation).
    talk: () => {
      const end = vi.fn();
      render(<PttButton active={false} onPress={onAlone} onRelease={end} />);
      return end;
    },
    emergency: () => {
      const end = vi.fn();
      render(<EmergencyButton active={false} onActivate={end} onCancel={onAlone} />);
      return end;
    },
  };

  it.each([
    ["talk", " ", "Enter"],
    ["talk", "Enter", " "],
    ["emergency", " ", "Enter"],
    ["emergency", "Enter", " "],
  ] as const)("%s held with %j; %j goes down and up meanwhile", (which, key, other) => {
    const end = holds[which]();
    const button = screen.getByRole("button");
    fireEvent.keyDown(button, { key });
    fireEvent.keyDown(button, { key: other });
    fireEvent.keyUp(button, { key: other });
    expect(end).not.toHaveBeenCalled();
    fireEvent.keyUp(button, { key });
    expect(end).toHaveBeenCalledOnce();
    // The next hold may begin with the other key.
    fireEvent.keyDown(button, { key: other });
    fireEvent.keyUp(button, { key: other });
    expect(end).toHaveBeenCalledTimes(2);
  });
});
