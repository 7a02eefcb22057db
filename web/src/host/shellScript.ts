// The shell's script interface over the page-script object that the desktop shell injects:
// invoking a command, listening to an event, the application's version, and the self-updater
// with the process restart. The host bridge loads this module lazily; every operation here
// may reject (no shell, a malformed bridge object, a refused command), and the bridge turns
// that into its defaults.
import { isJsonObject } from "../link/json";
import { shellGlobal, type PageShell } from "./shellGlobal";

export type EventHandler = (event: { payload: unknown }) => void;
export type Unlisten = () => void;

/** What the self-updater reports while it downloads and installs an update. */
export type UpdateProgress = { event: "Started" } | { event: "Finished" };

/** An update offered by the shell's self-updater. */
export interface ShellUpdate {
  version: string;
  /** Downloads, verifies and installs the update in place; rejects with the host's error text. */
  downloadAndInstall(onProgress?: (progress: UpdateProgress) => void): Promise<void>;
}

function pageShell(): PageShell {
  const shell = shellGlobal();
  if (!isJsonObject(shell) || typeof shell.invoke !== "function" || typeof shell.listen !== "function") {
    throw new Error("the desktop shell's script bridge is not in this page");
  }
  return shell as unknown as PageShell;
}

/** Invokes a named command with one JSON argument object; rejects with the host's error text. */
export function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
  return Promise.resolve().then(() => pageShell().invoke(name, args ?? {}));
}

/**
 * Listens to a named event. The handler gets an event record whose `payload` carries the
 * event's JSON payload. The unlisten operation unregisters the handler here and tells the
 * shell to drop the listener; it never throws.
 */
export async function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  const unlisten = await pageShell().listen(event, (record: unknown) => {
    handler({ payload: isJsonObject(record) ? record.payload : undefined });
  });
  if (typeof unlisten !== "function") throw new Error(`listen(${event}) gave no unlisten operation`);
  return () => {
    try {
      Promise.resolve(unlisten()).catch(() => undefined);
    } catch {
      // The shell could not be told; the local handler is gone either way.
    }
  };
}

/** The application's version text. */
export async function getVersion(): Promise<string> {
  const version = await invoke("app:version");
  if (typeof version !== "string") throw new Error("the version is not a text");
  return version;
}

/** Asks the self-updater for an update: the update, or null when there is none. */
export async function checkUpdate(): Promise<ShellUpdate | null> {
  const found = await invoke("updater:check");
  if (found === null) return null;
  if (!isJsonObject(found) || typeof found.version !== "string") throw new Error("malformed update check reply");
  return {
    version: found.version,
    async downloadAndInstall(onProgress) {
      onProgress?.({ event: "Started" });
      await invoke("updater:download_and_install");
      onProgress?.({ event: "Finished" });
    },
  };
}

/** Starts the program anew; this page goes with the old process. */
export async function relaunch(): Promise<void> {
  await invoke("process:restart");
}

/** Opens a URL through the shell's URL opener. */
export async function openUrl(url: string): Promise<void> {
  await invoke("opener:open_url", { url });
}
