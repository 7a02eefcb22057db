import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  isUnreachable,
  PairingCancelledError,
  PairingClient,
  PairingExpiredError,
  pairingApprovalUrl,
  withPickParam,
  type PairingClaim,
  type PairingOptions,
} from "./pairing";
import type { KeyValueStorage } from "./storage";
import { fakeFetch, jsonAnswer, textAnswer, type Answer } from "./testing/fakeFetch";

const ORIGIN = "https://cad.example.org";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(5_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

function memoryStorage(): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

/** A client whose start and poll answers come from the given handlers. */
function setup(start: () => Answer, poll: (code: string) => Answer, options: PairingOptions = {}) {
  const { fetchFn, requests } = fakeFetch((url) => {
    if (url.endsWith("/api/radio/pair/start")) return start();
    const code = decodeURIComponent(url.split("?code=")[1] ?? "");
    return poll(code);
  });
  const codes: [string, string][] = [];
  const errors: string[] = [];
  const storage = memoryStorage();
  const client = new PairingClient({
    origin: ORIGIN,
    fetchFn,
    storage,
    onCode: (code, url) => void codes.push([code, url]),
    onError: (error) => void errors.push(error.message),
    ...options,
  });
  const starts = () => requests.filter((r) => r.url.endsWith("/pair/start")).length;
  const polls = () => requests.filter((r) => r.url.includes("/pair/poll")).length;
  return { client, requests, codes, errors, storage, starts, polls };
}

const pending = () => jsonAnswer(200, { status: "pending" });
const code = (value: unknown, extra: object = {}) => () => jsonAnswer(200, { code: value, ...extra });

/** Runs a claim to its end in the background and exposes how it ended. */
function track(promise: Promise<PairingClaim>) {
  const outcome: { claim?: PairingClaim; error?: Error } = {};
  promise.then(
    (claim) => void (outcome.claim = claim),
    (error: Error) => void (outcome.error = error),
  );
  return outcome;
}

describe("PairingClient", () => {
  it("reports the trimmed code, polls it each interval and resolves with the claim", async () => {
    let answers = 0;
    const t = setup(code("  AB12 "), () =>
      ++answers < 3 ? pending() : jsonAnswer(200, { status: "claimed", token: "tok-1", community: "g1" }),
    );
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(0);
    expect(t.codes).toEqual([["AB12", `${ORIGIN}/radio/pair?code=AB12`]]);
    expect(t.client.code).toBe("AB12");
    expect(t.client.approvalUrl).toBe(`${ORIGIN}/radio/pair?code=AB12`);
    expect(t.polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.polls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.polls()).toBe(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(outcome.claim).toEqual({ token: "tok-1", community: "g1" });
    expect(t.client.code).toBeNull();
    expect(t.storage.data.get("quenvale.radio.device_token")).toBe("tok-1");
  });

  it("sends credential-less JSON requests without a body", async () => {
    const t = setup(code("X Y"), pending);
    track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.requests.map((r) => [r.url, r.init])).toEqual([
      [`${ORIGIN}/api/radio/pair/start`, { method: "POST", credentials: "omit", headers: { Accept: "application/json" } }],
      [
        `${ORIGIN}/api/radio/pair/poll?code=X%20Y`,
        { method: "GET", credentials: "omit", headers: { Accept: "application/json" } },
      ],
    ]);
    t.client.cancel();
  });

  it.each([
    [undefined, 300],
    [0, 300],
    [-5, 300],
    ["60", 300],
    [10, 10],
  ])("expires_in %j gives a %d-second code, then a fresh code at once", async (expiresIn, seconds) => {
    const t = setup(code("C1", { expires_in: expiresIn }), pending);
    track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
    expect(t.starts()).toBe(1);
    await vi.advanceTimersByTimeAsync(2001);
    expect(t.starts()).toBe(2);
    expect(t.codes).toHaveLength(2);
    t.client.cancel();
  });

  // Only a request that no server answered reads as an unreachable server.
  it.each([
    ["a network failure", () => new TypeError("fetch failed"), "fetch failed", true],
    ["status 500", () => jsonAnswer(500, {}), "pair/start returned 500", false],
    ["status 429 (too many requests)", () => jsonAnswer(429, { error: "rate_limited" }), "pair/start returned 429", false],
    ["an empty code", code("   "), "pair/start returned no code", false],
    ["a numeric code", code(42), "pair/start returned no code", false],
    ["a body that is not JSON", () => textAnswer(200, "<html>"), undefined, false],
    ["the JSON value null", () => jsonAnswer(200, null), "pair/start returned null", false],
  ])("reports a start failure (%s) and retries 2000 ms later without end", async (_name, start, message, unreachable) => {
    const failures: Error[] = [];
    const t = setup(start, pending, { onError: (error) => void failures.push(error) });
    track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(0);
    expect(failures).toHaveLength(1);
    if (message) expect(failures[0]!.message).toBe(message);
    expect(isUnreachable(failures[0]!)).toBe(unreachable);
    await vi.advanceTimersByTimeAsync(1999);
    expect(t.starts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.starts()).toBe(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.starts()).toBe(12);
    expect(t.codes).toHaveLength(0);
    t.client.cancel();
  });

  it("reports a failed poll and goes on polling; a 404 brings a new start at once", async () => {
    const answers: Answer[] = [jsonAnswer(503, {}), textAnswer(200, "oops"), jsonAnswer(200, null), jsonAnswer(404, {})];
    const t = setup(code("P1"), () => answers.shift() ?? pending());
    track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.errors).toHaveLength(3);
    expect(t.errors[0]).toBe("pair/poll returned 503");
    expect(t.errors[2]).toBe("pair/poll returned null");
    expect(t.starts()).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.starts()).toBe(2);
    t.client.cancel();
  });

  it.each([
    [{ status: "claimed", token: "" }],
    [{ status: "claimed" }],
    [{ status: "waiting", token: "t" }],
    [["claimed"]],
    [7],
  ])("takes %j as pending", async (body) => {
    const t = setup(code("P2"), () => jsonAnswer(200, body));
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.polls()).toBe(5);
    expect(t.errors).toEqual([]);
    expect(outcome).toEqual({});
    t.client.cancel();
  });

  it.each([
    [{ token: "t" }, { token: "t", community: "" }],
    [{ token: "t", community: 5, community_name: 3 }, { token: "t", community: "" }],
    [
      { token: "t", community: "g", community_name: "", community_icon_url: null },
      { token: "t", community: "g", communityName: "", communityIconUrl: null },
    ],
    [
      { token: "t", community: "g", community_name: "Ridge", community_icon_url: "https://i/x.png" },
      { token: "t", community: "g", communityName: "Ridge", communityIconUrl: "https://i/x.png" },
    ],
    [{ token: "t", community_icon_url: 9 }, { token: "t", community: "" }],
  ])("reads the claim %j", async (body, claim) => {
    const t = setup(code("P3"), () => jsonAnswer(200, { status: "claimed", ...body }));
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(2000);
    expect(outcome.claim).toStrictEqual(claim);
  });

  it("refuses a second run while one is in progress and leaves the first running", async () => {
    const t = setup(code("R1"), pending);
    const first = track(t.client.startClaim());
    await expect(t.client.startClaim()).rejects.toThrow("pairing already started");
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.polls()).toBe(2);
    expect(first).toEqual({});
    t.client.cancel();
  });

  it("cancel during a wait rejects at once and for good", async () => {
    const t = setup(code("R2"), pending);
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(1000);
    t.client.cancel();
    t.client.cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome.error).toBeInstanceOf(PairingCancelledError);
    expect(outcome.error?.name).toBe("PairingCancelledError");
    expect(outcome.error?.message).toBe("pairing cancelled");
    expect(t.client.isCancelled).toBe(true);
    expect(t.polls()).toBe(0);
    await expect(t.client.startClaim()).rejects.toBeInstanceOf(PairingCancelledError);
    expect(t.starts()).toBe(1);
  });

  it("still takes a claim that was in flight when cancel came", async () => {
    let answer: (r: Answer) => void = () => {};
    const t = setup(code("R3"), () => new Promise((resolve) => (answer = resolve as (r: Answer) => void)));
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(2000);
    t.client.cancel();
    answer(jsonAnswer(200, { status: "claimed", token: "late", community: "g" }));
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome.claim?.token).toBe("late");
  });

  it("rejects with PairingExpiredError on a 404 without renewal", async () => {
    const t = setup(code("E1"), () => jsonAnswer(404, {}), { renewOnExpiry: false });
    const outcome = track(t.client.startClaim());
    await vi.advanceTimersByTimeAsync(2000);
    expect(outcome.error).toBeInstanceOf(PairingExpiredError);
    expect(outcome.error?.message).toBe("pairing code expired");
    expect(t.client.code).toBeNull();
    expect(t.starts()).toBe(1);
  });

  it("start resolves with the token alone and writes no legacy copy with storage null", async () => {
    const t = setup(code("S1"), () => jsonAnswer(200, { status: "claimed", token: "only" }), { storage: null });
    const token = t.client.start();
    await vi.advanceTimersByTimeAsync(2000);
    await expect(token).resolves.toBe("only");
    expect(localStorage.getItem("quenvale.radio.device_token")).toBeNull();
  });

  it("writes the legacy copy to the page's storage by default, ignoring a failing write", async () => {
    const t = setup(code("S2"), () => jsonAnswer(200, { status: "claimed", token: "dflt" }), { storage: undefined });
    const token = t.client.start();
    await vi.advanceTimersByTimeAsync(2000);
    await expect(token).resolves.toBe("dflt");
    expect(localStorage.getItem("quenvale.radio.device_token")).toBe("dflt");

    const failing = { ...memoryStorage(), setItem: () => { throw new Error("quota"); } };
    const u = setup(code("S3"), () => jsonAnswer(200, { status: "claimed", token: "x" }), { storage: failing });
    const second = u.client.start();
    await vi.advanceTimersByTimeAsync(2000);
    await expect(second).resolves.toBe("x");
  });
});

describe("approval address", () => {
  it("encodes the code", () => {
    expect(pairingApprovalUrl(ORIGIN, "AB 12/")).toBe(`${ORIGIN}/radio/pair?code=AB%2012%2F`);
  });

  it.each([
    [`${ORIGIN}/radio/pair?code=AB12`, true, `${ORIGIN}/radio/pair?code=AB12&pick=1`],
    [`${ORIGIN}/radio/pair?pick=0&code=A%20B`, true, `${ORIGIN}/radio/pair?code=A%20B&pick=1`],
    [`${ORIGIN}/radio/pair?code=AB12&pick`, true, `${ORIGIN}/radio/pair?code=AB12&pick=1`],
    [`${ORIGIN}/radio/pair`, true, `${ORIGIN}/radio/pair?pick=1`],
    [`${ORIGIN}/radio/pair?code=AB12#top`, true, `${ORIGIN}/radio/pair?code=AB12&pick=1#top`],
    [`${ORIGIN}/radio/pair?code=AB12&pick=0`, false, `${ORIGIN}/radio/pair?code=AB12&pick=0`],
  ])("withPickParam(%s, %s)", (address, adding, out) => {
    expect(withPickParam(address, adding)).toBe(out);
  });
});
