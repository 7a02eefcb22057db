// The part of the platform's fetch that the dispatch-server clients use, so that a browser's
// fetch, Node's fetch and a test double all fit.

export interface FetchInit {
  method: "GET" | "POST";
  credentials: "omit";
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export interface FetchResponse {
  readonly status: number;
  json(): Promise<unknown>;
}

export type FetchFn = (url: string, init: FetchInit) => Promise<FetchResponse>;

/** The platform's fetch, looked up when a request is made. */
export const defaultFetch: FetchFn = (url, init) => globalThis.fetch(url, init);

export function isSuccessStatus(status: number): boolean {
  return status >= 200 && status < 300;
}
