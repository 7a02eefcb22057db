import { afterEach, describe, expect, it, vi } from "vitest";
import { fitWebZoom, startWebMode } from "./webMode";

function fakeWindow(width: number, height: number, wakeLock?: { request: ReturnType<typeof vi.fn> }) {
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
  Object.defineProperty(window, "innerHeight", { value: height, configurable: true });
  Object.defineProperty(navigator, "wakeLock", { value: wakeLock, configurable: true });
  return window;
}
const zoom = () => document.documentElement.style.getPropertyValue("--rad-web-zoom");

afterEach(() => {
  document.documentElement.className = "";
  document.documentElement.style.removeProperty("--rad-web-zoom");
});

describe("fitWebZoom", () => {
  it.each([
    [400, 900, 1],
    [220, 400, Math.min(188 / 220, 368 / 648)],
    [40, 60, 1],
    [20, 20, 1],
  ])("%i × %i gives %d", (w, h, z) => {
    fitWebZoom(fakeWindow(w, h));
    expect(Number(zoom())).toBeCloseTo(z, 9);
  });

  it("leaves the zoom alone for a window without a size", () => {
    fitWebZoom(fakeWindow(0, 900));
    expect(zoom()).toBe("");
  });
});

describe("startWebMode", () => {
  it("inside the shell sets no class, no zoom and asks for no wake lock", () => {
    const request = vi.fn(async () => ({ release: async () => undefined }));
    startWebMode(fakeWindow(220, 400, { request }), true)();
    expect(document.documentElement.classList.contains("is-web")).toBe(false);
    expect(zoom()).toBe("");
    expect(request).not.toHaveBeenCalled();
  });

  it("in a browser switches to the phone layout, refits on resize and keeps a wake lock", async () => {
    const release = vi.fn(async () => undefined);
    const request = vi.fn(async () => ({ release }));
    const win = fakeWindow(400, 900, { request });
    const stop = startWebMode(win, false);
    expect(document.documentElement.classList.contains("is-web")).toBe(true);
    expect(zoom()).toBe("1");
    Object.defineProperty(window, "innerWidth", { value: 220, configurable: true });
    Object.defineProperty(window, "innerHeight", { value: 400, configurable: true });
    window.dispatchEvent(new Event("resize"));
    expect(Number(zoom())).toBeCloseTo(0.568, 3);
    await vi.waitFor(() => expect(request).toHaveBeenCalledExactlyOnceWith("screen"));
    document.dispatchEvent(new Event("visibilitychange"));
    expect(request).toHaveBeenCalledOnce();
    stop();
    expect(release).toHaveBeenCalledOnce();
  });

  it("asks again on becoming visible when a request failed", async () => {
    const request = vi.fn().mockRejectedValueOnce(new Error("denied")).mockResolvedValue({ release: async () => undefined });
    const stop = startWebMode(fakeWindow(400, 900, { request }), false);
    await vi.waitFor(() => expect(request).toHaveBeenCalledOnce());
    await Promise.resolve();
    document.dispatchEvent(new Event("visibilitychange"));
    await vi.waitFor(() => expect(request).toHaveBeenCalledTimes(2));
    stop();
  });
});
