// When the controller looks for updates, announces them and installs them: a version is
// announced once however often it is found, and a self-update is installed only after a
// stretch of quiet, never while the radio transmits, receives or an emergency is active.
import { OneShot, defaultClearTimeout, defaultSetTimeout, type ClearTimeoutFn, type SetTimeoutFn } from "../link/timer";
import type { UpdateInfo } from "./updateInfo";

export const UPDATE_CHECK_INTERVAL_MS = 900_000;
export const UPDATE_NOTICE_MS = 8000;
export const AUTO_INSTALL_QUIET_MS = 20_000;

/** Remembers the last version announced. */
export class UpdateAnnouncer {
  private lastVersion: string | null = null;

  /** The update to announce, or null when this version was announced already. */
  announce(found: UpdateInfo): UpdateInfo | null {
    if (found.version === this.lastVersion) return null;
    this.lastVersion = found.version;
    return found;
  }
}

export interface RadioActivity {
  /** The player is on the air. */
  transmitting: boolean;
  /** Someone else's transmission is being received. */
  receiving: boolean;
  emergencyActive: boolean;
}

/** Installs an automatic update once the radio has been idle for the whole quiet stretch. */
export class AutoInstall {
  private readonly timer: OneShot;

  constructor(
    private readonly install: () => Promise<unknown>,
    setTimeoutFn: SetTimeoutFn = defaultSetTimeout,
    clearTimeoutFn: ClearTimeoutFn = defaultClearTimeout,
  ) {
    this.timer = new OneShot(setTimeoutFn, clearTimeoutFn);
  }

  /** Call whenever the available update or the radio's activity changes: the wait starts over. */
  update(available: UpdateInfo | null, activity: RadioActivity): void {
    this.timer.cancel();
    if (!available?.auto || activity.transmitting || activity.receiving || activity.emergencyActive) return;
    this.timer.start(AUTO_INSTALL_QUIET_MS, () => {
      void this.install().catch(() => undefined);
    });
  }

  cancel(): void {
    this.timer.cancel();
  }
}
