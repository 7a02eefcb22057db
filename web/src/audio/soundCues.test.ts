import { afterEach, describe, expect, it, vi } from "vitest";

// A media element whose play() settles only when the test says so, like a real one that is
// still loading its file.
class SlowAudio {
  static all: SlowAudio[] = [];
  paused = true;
  muted = false;
  volume = 1;
  currentTime = 0;
  preload = "";
  settle: Array<() => void> = [];
  constructor(public src: string) {
    SlowAudio.all.push(this);
  }
  play(): Promise<void> {
    // Before the first gesture the browser refuses every start, and the element stays paused.
    if (!SlowAudio.allowed) return Promise.reject(new Error("NotAllowedError"));
    this.paused = false;
    return new Promise((resolve) => this.settle.push(resolve));
  }
  static allowed = true;
  pause(): void {
    this.paused = true;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  SlowAudio.all = [];
  SlowAudio.allowed = true;
});

const settleAll = async () => {
  for (const audio of SlowAudio.all) for (const settle of audio.settle.splice(0)) settle();
  await new Promise((resolve) => setTimeout(resolve, 0));
};

describe("sound cues", () => {
  it("a cue played while the unlock is still settling keeps playing, audibly", async () => {
    vi.stubGlobal("Audio", SlowAudio);
    const cues = await import("./soundCues");
    cues.unlockSounds();
    cues.playTxGrantedCue();
    const chirp = SlowAudio.all.find((a) => a.src.includes("radio_transmission") && a.settle.length === 2);
    expect(chirp).toBeDefined();
    for (const audio of SlowAudio.all) for (const settle of audio.settle) settle();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(chirp!.paused).toBe(false);
    expect(chirp!.muted).toBe(false);
    // The elements no cue touched are primed and stopped again.
    const others = SlowAudio.all.filter((a) => a !== chirp);
    expect(others.length).toBeGreaterThan(0);
    expect(others.every((a) => a.paused && !a.muted)).toBe(true);
  });

  it("a cue refused before the first gesture stays silent through the unlock", async () => {
    vi.stubGlobal("Audio", SlowAudio);
    const cues = await import("./soundCues");
    SlowAudio.allowed = false;
    cues.playEmergencyCue();
    cues.playTxGrantedCue();
    await new Promise((resolve) => setTimeout(resolve, 0));
    SlowAudio.allowed = true;
    cues.unlockSounds();
    await settleAll();
    expect(SlowAudio.all.length).toBeGreaterThan(0);
    expect(SlowAudio.all.every((a) => a.paused && a.currentTime === 0 && !a.muted)).toBe(true);
    // Once unlocked, cues play.
    cues.playEmergencyCue();
    await settleAll();
    expect(SlowAudio.all.filter((a) => !a.paused && a.src.includes("panic"))).toHaveLength(1);
  });
});
