// The key-value store behind the community file and the legacy token.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** Legacy key: one device token stored without a community. */
export const LEGACY_TOKEN_KEY = "quenvale.radio.device_token";

/** The page's local storage, or null when there is none or touching it throws. */
export function defaultStorage(): KeyValueStorage | null {
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}
