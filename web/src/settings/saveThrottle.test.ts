import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SaveThrottle } from "./saveThrottle";
import type { SettingsPatch } from "./settings";

describe("SaveThrottle", () => {
  let saves: [number, SettingsPatch][];
  let throttle: SaveThrottle;
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    saves = [];
    throttle = new SaveThrottle((patch) => saves.push([Date.now(), patch]));
  });
  afterEach(() => vi.useRealTimers());

  it("writes a single change at once and again 500 ms later", () => {
    throttle.changed({ volume: 0.5 });
    vi.advanceTimersByTime(2000);
    expect(saves).toEqual([[0, { volume: 0.5 }], [500, { volume: 0.5 }]]);
  });

  it("writes a burst at most once per 500 ms and finally 500 ms after its last change", () => {
    for (let t = 0; t <= 1200; t += 100) {
      vi.setSystemTime(t);
      throttle.changed({ volume: t / 2000 });
    }
    vi.advanceTimersByTime(5000);
    // The timer of each change is replaced by the next; the clock lets one through per 500 ms.
    expect(saves.map(([t]) => t)).toEqual([0, 500, 1000, 1700]);
    expect(saves.at(-1)![1]).toEqual({ volume: 0.6 });
  });

  it("saves nothing before loading, and a change before loading cancels a pending save", () => {
    throttle.changed(null);
    vi.advanceTimersByTime(1000);
    expect(saves).toEqual([]);
    throttle.changed({ volume: 0.1 });
    throttle.changed(null);
    vi.advanceTimersByTime(1000);
    expect(saves).toHaveLength(1);
  });

  it("cancel drops the pending save", () => {
    throttle.changed({ volume: 0.1 });
    throttle.cancel();
    vi.advanceTimersByTime(1000);
    expect(saves).toHaveLength(1);
  });
});
