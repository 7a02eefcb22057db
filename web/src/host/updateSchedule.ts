// When the controller looks for updates, announces them and installs them: a version is
// announced once however often it is found, and a self-update is installed only after a
// stretch of quiet, never while the radio is in use: the program restarts only when it still is
// quiet once the download is done, or else after the next stretch of quiet.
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
  /** A dispatcher's private audio is being received. */
  whispering: boolean;
  /** The talk key is held, the request for the floor waiting for its answer or granted. */
  requesting: boolean;
  emergencyActive: boolean;
}

const QUIET: RadioActivity = {
  transmitting: false,
  receiving: false,
  whispering: false,
  requesting: false,
  emergencyActive: false,
};

const inUse = (a: RadioActivity) => a.transmitting || a.receiving || a.whispering || a.requesting || a.emergencyActive;

/**
 * Downloads and installs an update; `mayRestart`, asked once the install is done, says whether
 * the program may restart at once. Resolves to whether the update was installed.
 */
export type UpdateInstaller = (mayRestart: () => boolean) => Promise<boolean>;

/** Installs an automatic update once the radio has been idle for the whole quiet stretch. */
export class AutoInstall {
  private readonly timer: OneShot;
  private activity = QUIET;
  private installing = false;
  /** Installed while the radio was in use: the restart waits for quiet. */
  private restartDue = false;

  constructor(
    private readonly install: UpdateInstaller,
    private readonly restart: () => Promise<unknown>,
    setTimeoutFn: SetTimeoutFn = defaultSetTimeout,
    clearTimeoutFn: ClearTimeoutFn = defaultClearTimeout,
  ) {
    this.timer = new OneShot(setTimeoutFn, clearTimeoutFn);
  }

  /** Call whenever the available update or the radio's activity changes: the wait starts over. */
  update(available: UpdateInfo | null, activity: RadioActivity): void {
    this.activity = activity;
    this.timer.cancel();
    if (this.installing || inUse(activity)) return;
    if (this.restartDue) {
      this.timer.start(AUTO_INSTALL_QUIET_MS, () => {
        this.restartDue = false;
        void this.restart().catch(() => undefined);
      });
      return;
    }
    if (!available?.auto) return;
    this.timer.start(AUTO_INSTALL_QUIET_MS, () => this.run(available));
  }

  private run(available: UpdateInfo): void {
    this.installing = true;
    let withheld = false;
    const mayRestart = () => {
      withheld = inUse(this.activity);
      return !withheld;
    };
    const settle = (installed: boolean) => {
      this.installing = false;
      this.restartDue = installed && withheld;
      if (this.restartDue) this.update(available, this.activity);
    };
    this.install(mayRestart).then(settle, () => settle(false));
  }

  cancel(): void {
    this.timer.cancel();
  }
}
