// Where the desktop shell puts its script bridge in the pages that it hosts.

/** The name of the global bridge object; whether it is defined tells the shell from a browser. */
export const SHELL_GLOBAL = "__QUENVALE_SHELL__";

/** The page-script object of the Linux shell, as far as the front end uses it. */
export interface PageShell {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<unknown>;
}

/** The bridge object when it is defined (it may still be malformed), else undefined. */
export function shellGlobal(): unknown {
  return (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
}
