// The whole controller rendered with the face in jsdom, outside the shell and offline: an
// unpaired radio's first screens and a refused talk press, through the face's own buttons.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";

beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal("fetch", () => Promise.reject(new Error("offline")));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const lcd = () => document.querySelector(".rad-screen")!.textContent ?? "";

describe("App", () => {
  it("shows the pairing screen, refuses a talk press as not paired, then pairs again", { timeout: 20_000 }, async () => {
    render(<App />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(lcd()).toMatch(/PAIR/);
    expect(lcd()).toMatch(/PAIRING|CAN'T REACH/);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.pointerDown(screen.getByRole("button", { name: "Push to talk" }));
      expect(lcd()).toMatch(/NOT PAIRED/);
      fireEvent.pointerUp(screen.getByRole("button", { name: "Push to talk" }));
      act(() => {
        vi.advanceTimersByTime(1600);
      });
      expect(lcd()).toMatch(/PAIR/);
      expect(lcd()).not.toMatch(/NOT PAIRED/);
    } finally {
      vi.useRealTimers();
    }
  });

  it("opens no menu on an unpaired radio without communities", { timeout: 20_000 }, async () => {
    render(<App />);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Menu" }));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(lcd()).toMatch(/PAIR/);
    expect(lcd()).not.toMatch(/MENU/);
  });
});
