// A scripted fetch for the dispatch-server clients' tests.
import type { FetchFn, FetchInit, FetchResponse } from "../http";

export type Answer = FetchResponse | Error | Promise<FetchResponse>;

/** An answer whose body is the given JSON value. */
export const jsonAnswer = (status: number, body: unknown): FetchResponse => ({
  status,
  json: async () => body,
});

/** An answer whose body is text that is not JSON. */
export const textAnswer = (status: number, text: string): FetchResponse => ({
  status,
  json: async () => JSON.parse(text),
});

/** Records every request and answers each with what the handler gives (an Error rejects). */
export function fakeFetch(handler: (url: string, init: FetchInit) => Answer) {
  const requests: { url: string; init: FetchInit }[] = [];
  const fetchFn: FetchFn = async (url, init) => {
    requests.push({ url, init });
    const answer = await handler(url, init);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { fetchFn, requests };
}
