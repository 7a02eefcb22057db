// The throttle on the controller's settings saves: a change is written at once when the last
// save is at least 500 ms old, and in any case once more 500 ms after the latest change, so a
// burst is written at most once per 500 ms while it lasts and finally after it ends.
import { OneShot, defaultClearTimeout, defaultSetTimeout, type ClearTimeoutFn, type SetTimeoutFn } from "../link/timer";
import type { SettingsPatch } from "./settings";

export const SAVE_INTERVAL_MS = 500;

export interface SaveThrottleClock {
  now(): number;
  setTimeout: SetTimeoutFn;
  clearTimeout: ClearTimeoutFn;
}

const pageClock: SaveThrottleClock = {
  now: () => Date.now(),
  setTimeout: defaultSetTimeout,
  clearTimeout: defaultClearTimeout,
};

export class SaveThrottle {
  private lastSave: number | null = null;
  private readonly timer: OneShot;

  constructor(
    private readonly save: (patch: SettingsPatch) => void,
    private readonly clock: SaveThrottleClock = pageClock,
  ) {
    this.timer = new OneShot(clock.setTimeout, clock.clearTimeout);
  }

  /** The controller's patch after a change; null (not loaded yet) saves nothing. */
  changed(patch: SettingsPatch | null): void {
    this.timer.cancel();
    if (patch === null) return;
    if (this.lastSave === null || this.clock.now() - this.lastSave >= SAVE_INTERVAL_MS) this.write(patch);
    this.timer.start(SAVE_INTERVAL_MS, () => this.write(patch));
  }

  /** Drops a pending save (the controller unmounts). */
  cancel(): void {
    this.timer.cancel();
  }

  private write(patch: SettingsPatch): void {
    this.lastSave = this.clock.now();
    this.save(patch);
  }
}
