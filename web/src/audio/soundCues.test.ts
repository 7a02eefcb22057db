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
    this.paused = false;
    return new Promise((resolve) => this.settle.push(resolve));
  }
  pause(): void {
    this.paused = true;
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  SlowAudio.all = [];
});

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
});
