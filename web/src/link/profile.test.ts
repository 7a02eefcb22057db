import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_CHANNEL_PLAN, LEGACY_CHANNEL_PLAN } from "./audioFrame";
import type { Channel } from "./communities";
import {
  channelLabel,
  fetchProfile,
  isAuthFailure,
  parseChannelList,
  parseProfile,
  presetsForCommunity,
} from "./profile";
import { fakeFetch, jsonAnswer, textAnswer, type Answer } from "./testing/fakeFetch";

const ORIGIN = "https://cad.example.org";
const channel = (freq_khz: number, extra: object = {}) => ({ name: "Main", freq_khz, access: "open", ...extra });
const goodBody = { community: { gid: "g1", name: "Ridge" }, channels: [channel(106900)], rev: 3, callsign: "A12" };

afterEach(() => {
  vi.useRealTimers();
});

describe("fetchProfile", () => {
  const fetchWith = (answer: () => Answer) => {
    const fake = fakeFetch(answer);
    return { ...fake, result: fetchProfile("tok en", { origin: ORIGIN, fetchFn: fake.fetchFn }) };
  };

  it("posts the token as the only member of a compact JSON body, without credentials", async () => {
    const { requests, result } = fetchWith(() => jsonAnswer(200, goodBody));
    await expect(result).resolves.toEqual({
      kind: "ok",
      profile: {
        community: { gid: "g1", name: "Ridge", icon_url: null },
        channels: [{ name: "MAIN", freq_khz: 106900, access: "open", bridged: false }],
        rev: 3,
        callsign: "A12",
      },
    });
    expect(requests).toHaveLength(1);
    const { url, init } = requests[0]!;
    expect(url).toBe(`${ORIGIN}/api/radio/profile`);
    expect(init.method).toBe("POST");
    expect(init.credentials).toBe("omit");
    expect(init.headers).toEqual({ Accept: "application/json", "Content-Type": "application/json" });
    expect(init.body).toBe('{"token":"tok en"}');
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  it.each([
    ["401", () => jsonAnswer(401, { error: "revoked" }), { kind: "auth" }],
    ["500 with an error text", () => jsonAnswer(500, { error: "db_down" }), { kind: "unavailable", status: 500, error: "db_down" }],
    ["503 with HTML", () => textAnswer(503, "<html>busy</html>"), { kind: "unavailable", status: 503 }],
    ["500 with null", () => jsonAnswer(500, null), { kind: "unavailable", status: 500 }],
    ["500 with a numeric error", () => jsonAnswer(500, { error: 5 }), { kind: "unavailable", status: 500 }],
    ["200 with text", () => textAnswer(200, "nope"), { kind: "unavailable", status: 0, error: "network" }],
    ["200 with null", () => jsonAnswer(200, null), { kind: "unavailable", status: 200, error: "bad_profile" }],
    [
      "200 without a valid channel",
      () => jsonAnswer(200, { ...goodBody, channels: [channel(1)] }),
      { kind: "unavailable", status: 200, error: "bad_profile" },
    ],
    ["a network failure", () => new TypeError("fetch failed"), { kind: "unavailable", status: 0, error: "network" }],
  ])("%s", async (_name, answer, expected) => {
    await expect(fetchWith(answer).result).resolves.toStrictEqual(expected);
  });

  it("never rejects, even for a fetch that throws at once", async () => {
    const result = fetchProfile("t", {
      origin: ORIGIN,
      fetchFn: () => {
        throw new Error("sync");
      },
    });
    await expect(result).resolves.toEqual({ kind: "unavailable", status: 0, error: "network" });
  });

  it("gives timeout at the time limit and cancels the request", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    const result = fetchProfile("t", {
      origin: ORIGIN,
      fetchFn: (_url, init) => {
        signal = init.signal;
        return new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new Error("aborted"))));
      },
    });
    let settled: unknown;
    void result.then((r) => (settled = r));
    await vi.advanceTimersByTimeAsync(7999);
    expect(settled).toBeUndefined();
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toEqual({ kind: "unavailable", status: 0, error: "timeout" });
    expect(signal?.aborted).toBe(true);
  });

  it("ignores an answer that comes after the time limit", async () => {
    vi.useFakeTimers();
    let answer: (r: unknown) => void = () => {};
    const result = fetchProfile("t", {
      origin: ORIGIN,
      timeoutMs: 100,
      fetchFn: () => new Promise((resolve) => (answer = resolve as (r: unknown) => void)),
    });
    await vi.advanceTimersByTimeAsync(100);
    answer(jsonAnswer(200, goodBody));
    await expect(result).resolves.toEqual({ kind: "unavailable", status: 0, error: "timeout" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("clears its timer when the answer comes first", async () => {
    vi.useFakeTimers();
    const fake = fakeFetch(() => jsonAnswer(401, {}));
    const result = fetchProfile("t", { origin: ORIGIN, fetchFn: fake.fetchFn });
    await vi.advanceTimersByTimeAsync(0);
    await expect(result).resolves.toEqual({ kind: "auth" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("isAuthFailure is true for the auth kind only", () => {
    expect(isAuthFailure({ kind: "auth" })).toBe(true);
    expect(isAuthFailure({ kind: "unavailable", status: 401 })).toBe(false);
  });
});

describe("parseProfile", () => {
  it.each([
    ["null", null],
    ["an array", [goodBody]],
    ["no community", { channels: [channel(106900)] }],
    ["a community array", { community: [], channels: [channel(106900)] }],
    ["a numeric gid", { community: { gid: 1 }, channels: [channel(106900)] }],
    ["no channels", { community: { gid: "g" } }],
    ["only invalid channels", { community: { gid: "g" }, channels: [channel(69999), "x"] }],
  ])("refuses %s", (_name, value) => {
    expect(parseProfile(value)).toBeNull();
  });

  it("fills defaults for missing or invalid optional members", () => {
    expect(
      parseProfile({ community: { gid: "", name: 3, icon_url: 4 }, channels: [channel(81000)], rev: -1, callsign: 9 }),
    ).toEqual({
      community: { gid: "", name: "", icon_url: null },
      channels: [{ name: "MAIN", freq_khz: 81000, access: "open", bridged: false }],
      rev: 0,
      callsign: null,
    });
    expect(parseProfile({ ...goodBody, rev: 2.5, community: { gid: "g", icon_url: "https://i" } })).toMatchObject({
      community: { gid: "g", name: "", icon_url: "https://i" },
      rev: 0,
    });
  });
});

describe("parseChannelList", () => {
  it.each([null, {}, "x", 5])("gives an empty list for %j", (value) => {
    expect(parseChannelList(value)).toEqual([]);
  });

  it("keeps in-range integer frequencies only", () => {
    const list = parseChannelList([69999, 70000, 999999, 1000000, 100000.5, "80000"].map((f) => channel(f as number)));
    expect(list.map((c) => c.freq_khz)).toEqual([70000, 999999]);
  });

  it("keeps the first valid entry of a frequency; an invalid access leaves it free", () => {
    const list = parseChannelList([
      channel(92600, { name: "bad", access: ["LEO", 3] }),
      channel(92600, { name: "first", access: ["LEO", "FD"], bridged: true }),
      channel(92600, { name: "second" }),
      null,
      [channel(81000)],
      channel(81000, { access: "closed" }),
      channel(81000, { name: 7, bridged: "yes" }),
    ]);
    expect(list).toEqual([
      { name: "FIRST", freq_khz: 92600, access: ["LEO", "FD"], bridged: true },
      { name: "81.000", freq_khz: 81000, access: "open", bridged: false },
    ]);
  });
});

describe("channelLabel", () => {
  it.each([
    ["leo rto", "LEO RTO"],
    ["  Fire   Dispatch Main ", "FIRE DIS"],
    ["café", "CAF"],
    ["straße", "STRASSE"],
    ["ab\tcd", "ABCD"],
    ["ABCDEFG HIJ", "ABCDEFG"],
    ["a\nb", "AB"],
    ["", "115.900"],
    ["    ", "115.900"],
    ["ééé", "115.900"],
  ])("%j gives %j", (name, label) => {
    expect(channelLabel(name, 115900)).toBe(label);
  });
});

describe("presetsForCommunity", () => {
  const channels: Channel[] = [
    { name: "tac one", freq_khz: 95000, access: ["LEO"], bridged: true },
    { name: "OPS", freq_khz: 96000, access: "open", bridged: false },
  ];

  it("turns stored channels into Presets in their order, secure unless open", () => {
    expect(presetsForCommunity({ gid: "g", channels })).toEqual([
      { label: "TAC ONE", freqKhz: 95000, secure: true, bridged: true },
      { label: "OPS", freqKhz: 96000, secure: false, bridged: false },
    ]);
  });

  it.each([
    ["no community", null, LEGACY_CHANNEL_PLAN],
    ["the legacy community with an empty list", { gid: "", channels: [] }, LEGACY_CHANNEL_PLAN],
    ["the legacy community without a list", { gid: "", channels: null }, LEGACY_CHANNEL_PLAN],
    ["another community without a list", { gid: "g", channels: null }, DEFAULT_CHANNEL_PLAN],
    ["another community with an empty list", { gid: "g", channels: [] }, DEFAULT_CHANNEL_PLAN],
  ])("gives the built-in plan for %s", (_name, community, plan) => {
    expect(presetsForCommunity(community)).toBe(plan);
  });
});
