import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Keypad, QUIT_ARM_MS } from "./Keypad";

afterEach(cleanup);

function keypad(value: string, onQuit: () => Promise<boolean> = async () => true) {
  const props = { onChange: vi.fn(), onSubmit: vi.fn(), onInvalid: vi.fn(), onQuit: vi.fn(onQuit) };
  const view = render(<Keypad value={value} {...props} />);
  return { ...props, view, key: (name: string) => screen.getByRole("button", { name }) };
}

describe("keypad keys", () => {
  it.each([
    ["a digit is appended", "10690", "0", "onChange", "106900"],
    ["* empties the entry", "1069", "* CLR", "onChange", ""],
    ["# sends a valid entry", "106900", "# SEND", "onSubmit", "106900"],
  ] as const)("%s", (_, value, name, callback, expected) => {
    const k = keypad(value);
    fireEvent.pointerDown(k.key(name));
    expect(k[callback]).toHaveBeenCalledExactlyOnceWith(expected);
  });

  it("ignores a seventh digit and keeps five digits on an invalid #", () => {
    const k = keypad("106900");
    fireEvent.pointerDown(k.key("1"));
    expect(k.onChange).not.toHaveBeenCalled();
    k.view.rerender(<Keypad value="10690" onChange={k.onChange} onSubmit={k.onSubmit} onInvalid={k.onInvalid} onQuit={k.onQuit} />);
    fireEvent.pointerDown(k.key("# SEND"));
    expect(k.onInvalid).toHaveBeenCalledOnce();
    expect(k.onSubmit).not.toHaveBeenCalled();
    expect(k.onChange).not.toHaveBeenCalled();
  });

  it("acts on Enter and Space but not on their automatic repeats, preventing their default", () => {
    const k = keypad("");
    const key = k.key("7");
    expect(fireEvent.keyDown(key, { key: "Enter" })).toBe(false);
    expect(fireEvent.keyDown(key, { key: "Enter", repeat: true })).toBe(false);
    fireEvent.keyDown(key, { key: " " });
    expect(k.onChange.mock.calls).toEqual([["7"], ["7"]]);
  });

  it("stops the press from reaching the chassis (no window drag)", () => {
    const k = keypad("");
    const outer = vi.fn();
    document.body.addEventListener("pointerdown", outer);
    expect(fireEvent.pointerDown(k.key("5"))).toBe(false);
    expect(outer).not.toHaveBeenCalled();
    document.body.removeEventListener("pointerdown", outer);
  });
});

describe("QUIT", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const quit = () => screen.getByRole("button", { name: /quit/i });

  it.each([
    { gap: 100, quits: false, armed: true },
    { gap: 250, quits: true, armed: true },
    { gap: 2999, quits: true, armed: true },
    { gap: QUIT_ARM_MS, quits: false, armed: true },
  ])("a second press $gap ms after arming: quits $quits", async ({ gap, quits, armed }) => {
    const k = keypad("");
    fireEvent.pointerDown(quit());
    expect(quit().textContent).toBe("CONFIRM?");
    expect(quit().getAttribute("aria-label")).toBe("Confirm quit, closes the radio");
    await act(async () => vi.advanceTimersByTime(gap));
    fireEvent.pointerDown(quit());
    expect(k.onQuit).toHaveBeenCalledTimes(quits ? 1 : 0);
    // At 3000 ms the arming timer has disarmed QUIT; the press arms it again.
    expect(quit().classList.contains("is-armed")).toBe(armed);
  });

  it("disarms by itself after 3000 ms", async () => {
    keypad("");
    fireEvent.pointerDown(quit());
    await act(async () => vi.advanceTimersByTime(QUIT_ARM_MS));
    expect(quit().textContent).toBe("QUIT");
    expect(quit().getAttribute("aria-label")).toBe("Quit the radio");
  });

  it("only disarms when the quit cannot be carried out, and ignores presses meanwhile", async () => {
    let answer!: (done: boolean) => void;
    const k = keypad("", () => new Promise<boolean>((resolve) => (answer = resolve)));
    fireEvent.pointerDown(quit());
    await act(async () => vi.advanceTimersByTime(300));
    fireEvent.pointerDown(quit());
    fireEvent.pointerDown(quit());
    expect(k.onQuit).toHaveBeenCalledOnce();
    await act(async () => answer(false));
    expect(quit().classList.contains("is-armed")).toBe(false);
    fireEvent.pointerDown(quit());
    expect(quit().classList.contains("is-armed")).toBe(true);
  });

  it("cancels its timer when unmounted", () => {
    const k = keypad("");
    fireEvent.pointerDown(quit());
    k.view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
