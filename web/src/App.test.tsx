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

  // Three radios behind one address meet the server's per-client limits: a refusal is an
  // answer, so the screen waits for a code instead of reading "can't reach".
  it.each([
    ["the server refuses the code request (429)", () => Promise.resolve({ status: 429, json: async () => ({ error: "rate_limited" }) }), false],
    ["the server answers nothing", () => Promise.reject(new TypeError("Failed to fetch")), true],
  ])("after a gesture with no code yet: %s", { timeout: 20_000 }, async (_name, answer, unreachable) => {
    vi.stubGlobal("fetch", answer);
    render(<App />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    fireEvent.pointerDown(document.querySelector(".rad-screen")!);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 100));
    });
    if (unreachable) {
      expect(lcd()).toMatch(/CAN'T REACH/);
      expect(lcd()).toMatch(/E40/);
    } else {
      expect(lcd()).toMatch(/PAIRING/);
      expect(lcd()).not.toMatch(/CAN'T REACH|E40/);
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
