import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AutoInstall, UpdateAnnouncer, type RadioActivity } from "./updateSchedule";
import type { UpdateInfo } from "./updateInfo";

const idle: RadioActivity = {
  transmitting: false,
  receiving: false,
  whispering: false,
  requesting: false,
  emergencyActive: false,
};
const auto: UpdateInfo = { version: "0.7.0", auto: true };

describe("UpdateAnnouncer", () => {
  it("announces a version once, and a different one again", () => {
    const announcer = new UpdateAnnouncer();
    expect(announcer.announce(auto)).toEqual(auto);
    expect(announcer.announce({ ...auto })).toBeNull();
    expect(announcer.announce({ version: "0.8.0", auto: false })).toEqual({ version: "0.8.0", auto: false });
    expect(announcer.announce(auto)).toEqual(auto);
  });
});

describe("AutoInstall", () => {
  let installs: number[];
  let restarts: number[];
  let auto_: AutoInstall;
  /** The download takes 5 s; the program restarts at its end when the radio lets it. */
  const download = async (mayRestart: () => boolean) => {
    installs.push(Date.now());
    await new Promise((r) => setTimeout(r, 5000));
    if (mayRestart()) restarts.push(Date.now());
    return true;
  };
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    installs = [];
    restarts = [];
    auto_ = new AutoInstall(download, async () => restarts.push(Date.now()));
  });
  afterEach(() => {
    auto_.cancel();
    vi.useRealTimers();
  });

  it("installs after 20 s of quiet", () => {
    auto_.update(auto, idle);
    vi.advanceTimersByTime(19_999);
    expect(installs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(installs).toEqual([20_000]);
  });

  it("a transmission at 19 s restarts the wait after it ends", () => {
    auto_.update(auto, idle);
    vi.advanceTimersByTime(19_000);
    auto_.update(auto, { ...idle, transmitting: true });
    vi.advanceTimersByTime(30_000);
    expect(installs).toEqual([]);
    auto_.update(auto, idle);
    vi.advanceTimersByTime(20_000);
    expect(installs).toEqual([69_000]);
  });

  it.each<[string, UpdateInfo | null, RadioActivity]>([
    ["while receiving", auto, { ...idle, receiving: true }],
    ["during a dispatcher's whisper", auto, { ...idle, whispering: true }],
    ["while a talk request waits for its answer", auto, { ...idle, requesting: true }],
    ["during an emergency", auto, { ...idle, emergencyActive: true }],
    ["for an update to install by hand", { version: "0.7.0", auto: false }, idle],
    ["without an update", null, idle],
  ])("never installs %s", (_what, update, activity) => {
    auto_.update(update, activity);
    vi.advanceTimersByTime(60_000);
    expect(installs).toEqual([]);
  });

  it("a failed install is tried again only when an input changes", async () => {
    const attempts: number[] = [];
    const failing = new AutoInstall(
      async () => {
        attempts.push(Date.now());
        throw new Error("install failed");
      },
      async () => {},
    );
    failing.update(auto, idle);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attempts).toEqual([20_000]);
    failing.update(auto, idle);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(attempts).toEqual([20_000, 80_000]);
  });

  it("restarts at the end of the download when the radio stayed quiet", async () => {
    auto_.update(auto, idle);
    await vi.advanceTimersByTimeAsync(25_000);
    expect(installs).toEqual([20_000]);
    expect(restarts).toEqual([25_000]);
  });

  it("a transmission starting during the download holds the restart until 20 s after it ends", async () => {
    auto_.update(auto, idle);
    await vi.advanceTimersByTimeAsync(22_000);
    auto_.update(auto, { ...idle, requesting: true });
    auto_.update(auto, { ...idle, requesting: true, transmitting: true });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(restarts).toEqual([]);
    auto_.update(auto, idle);
    await vi.advanceTimersByTimeAsync(19_999);
    expect(restarts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(restarts).toEqual([72_000]);
    expect(installs).toEqual([20_000]);
  });
});
