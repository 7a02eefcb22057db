// @vitest-environment-options {"url": "http://127.0.0.2:8080/"}
// A `cadOrigin` setting the radio refuses, on a page that is not served from a loopback name
// (so the setting counts): the screen says so and why, and the radio talks to no server at
// all, rather than pairing with or connecting to the built-in one.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";

const lcd = () => document.querySelector(".rad-screen")!.textContent ?? "";
const sockets: string[] = [];
const requests: string[] = [];

beforeEach(() => {
  localStorage.clear();
  sockets.length = 0;
  requests.length = 0;
  vi.stubGlobal("fetch", (url: string) => {
    requests.push(String(url));
    return Promise.reject(new Error("offline"));
  });
  vi.stubGlobal(
    "WebSocket",
    class {
      constructor(url: string) {
        sockets.push(url);
      }
      close() {}
    },
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const paired = { v: 1, active_gid: "vsr", communities: [{ gid: "vsr", name: "V", icon_url: null, token: "tok", channels: null, rev: 0, last_khz: null }] };

describe("a refused cadOrigin", () => {
  it.each([
    ["ftp://127.0.0.1:8443", "NOT HTTPS", null],
    ["https//127.0.0.1:8443", "NOT AN ADDRESS", null],
    ["ws://127.0.0.1:8443", "NOT HTTPS", paired],
  ])("%s: the screen says %s and no server is asked (community file %j)", { timeout: 20_000 }, async (origin, why, file) => {
    localStorage.setItem("quenvale.radio.settings", JSON.stringify({ cadOrigin: origin, setupDone: true }));
    if (file) localStorage.setItem("quenvale.radio.communities", JSON.stringify(file));
    render(<App />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 100));
    });
    expect(lcd()).toMatch(/BAD SERVER/);
    expect(lcd()).toContain(why);
    expect(lcd()).toMatch(/CHECK cadOrigin/);
    expect(requests.filter((u) => u.includes("/api/radio/"))).toEqual([]);
    expect(sockets).toEqual([]);
  });

  it("an accepted https origin pairs against it", { timeout: 20_000 }, async () => {
    localStorage.setItem("quenvale.radio.settings", JSON.stringify({ cadOrigin: "https://127.0.0.1:8443", setupDone: true }));
    render(<App />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 100));
    });
    expect(lcd()).not.toMatch(/BAD SERVER/);
    expect(requests.some((u) => u.startsWith("https://127.0.0.1:8443/api/radio/pair/start"))).toBe(true);
  });
});
