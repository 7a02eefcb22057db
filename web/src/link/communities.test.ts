import { afterEach, describe, expect, it } from "vitest";
import {
  COMMUNITIES_KEY,
  EMPTY_COMMUNITY_FILE,
  LEGACY_TOKEN_KEY,
  activeCommunity,
  applyClaim,
  applyProfile,
  clearCommunityToken,
  legacyPresetKhz,
  loadCommunities,
  migrateLegacyPreset,
  rememberLastKhz,
  removeCommunity,
  revokeCommunityToken,
  saveCommunities,
  stageClaim,
  switchCommunity,
  type Channel,
  type Community,
  type CommunityFile,
} from "./communities";
import type { KeyValueStorage } from "./storage";

function memoryStorage(entries: Record<string, string> = {}) {
  const data = new Map(Object.entries(entries));
  const writes: string[] = [];
  const storage: KeyValueStorage = {
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      writes.push(k);
      data.set(k, v);
    },
    removeItem: (k) => void data.delete(k),
  };
  return { storage, data, writes };
}

const community = (gid: string, extra: Partial<Community> = {}): Community => ({
  gid,
  name: `name-${gid}`,
  icon_url: null,
  token: `tok-${gid}`,
  channels: null,
  rev: 0,
  last_khz: null,
  ...extra,
});

const fileOf = (active: string | null, ...communities: Community[]): CommunityFile => ({
  v: 1,
  active_gid: active,
  communities,
});

const stored = (value: unknown) => ({ [COMMUNITIES_KEY]: JSON.stringify(value) });

afterEach(() => localStorage.clear());

describe("loadCommunities", () => {
  it("loads empty storage as the empty file and writes nothing", () => {
    const { storage, writes } = memoryStorage();
    expect(loadCommunities(storage)).toEqual(EMPTY_COMMUNITY_FILE);
    expect(writes).toEqual([]);
  });

  it("moves a lone legacy token into the legacy community, saves and removes the key", () => {
    const { storage, data } = memoryStorage({ [LEGACY_TOKEN_KEY]: "legacy-tok" });
    const file = loadCommunities(storage);
    const legacy = {
      gid: "",
      name: "Velmora State Roleplay",
      icon_url: null,
      token: "legacy-tok",
      channels: null,
      rev: 0,
      last_khz: null,
    };
    expect(file).toEqual({ v: 1, active_gid: "", communities: [legacy] });
    expect(JSON.parse(data.get(COMMUNITIES_KEY)!)).toEqual(file);
    expect(data.get(COMMUNITIES_KEY)).toBe(JSON.stringify({ v: 1, active_gid: "", communities: [legacy] }));
    expect(data.has(LEGACY_TOKEN_KEY)).toBe(false);
  });

  it("replaces only the token of a stored legacy community and keeps the active one", () => {
    const { storage, data } = memoryStorage({
      [LEGACY_TOKEN_KEY]: "new-tok",
      ...stored(fileOf("b", community("", { last_khz: 92600, name: "Old" }), community("b"))),
    });
    const file = loadCommunities(storage);
    expect(file.active_gid).toBe("b");
    expect(file.communities[0]).toEqual(community("", { last_khz: 92600, name: "Old", token: "new-tok" }));
    expect(data.has(LEGACY_TOKEN_KEY)).toBe(false);
  });

  it("puts a new legacy community first and makes it active", () => {
    const { storage } = memoryStorage({ [LEGACY_TOKEN_KEY]: "lt", ...stored(fileOf("a", community("a"))) });
    const file = loadCommunities(storage);
    expect(file.active_gid).toBe("");
    expect(file.communities.map((c) => c.gid)).toEqual(["", "a"]);
  });

  it("keeps the legacy key when the save fails, so the migration repeats", () => {
    const { storage, data } = memoryStorage({ [LEGACY_TOKEN_KEY]: "lt" });
    storage.setItem = () => {
      throw new Error("quota");
    };
    expect(loadCommunities(storage).communities).toHaveLength(1);
    expect(data.get(LEGACY_TOKEN_KEY)).toBe("lt");
  });

  it.each([
    ["text that is not JSON", { [COMMUNITIES_KEY]: "{oops" }],
    ["version 2", stored({ v: 2, active_gid: "a", communities: [community("a")] })],
    ["communities not a list", stored({ v: 1, active_gid: null, communities: {} })],
    ["a JSON array", stored([])],
    ["an empty legacy token", { [LEGACY_TOKEN_KEY]: "" }],
  ])("loads %s as empty", (_name, entries) => {
    expect(loadCommunities(memoryStorage(entries).storage)).toEqual(EMPTY_COMMUNITY_FILE);
  });

  it("cleans invalid members, drops repeats and points an unknown active id at the first", () => {
    const raw = {
      v: 1,
      active_gid: "nobody",
      communities: [
        "x",
        { gid: 3 },
        { gid: "a", name: 1, icon_url: 5, token: "", rev: -1, last_khz: 1.5, channels: "no" },
        { gid: "a", name: "repeat" },
        { gid: "", token: "t", rev: 4, last_khz: -7 },
        {
          gid: "c",
          channels: [
            { name: "ok", freq_khz: 5, access: "open", bridged: 1 },
            { name: "list", freq_khz: 6, access: ["LEO"], bridged: true },
            { name: "bad", freq_khz: 7, access: [1] },
            { name: 2, freq_khz: 8, access: "open" },
            { name: "half", freq_khz: 8.5, access: "open" },
          ],
        },
      ],
    };
    expect(loadCommunities(memoryStorage(stored(raw)).storage)).toEqual({
      v: 1,
      active_gid: "a",
      communities: [
        { gid: "a", name: "", icon_url: null, token: null, channels: null, rev: 0, last_khz: null },
        { gid: "", name: "Velmora State Roleplay", icon_url: null, token: "t", channels: null, rev: 4, last_khz: -7 },
        {
          gid: "c",
          name: "",
          icon_url: null,
          token: null,
          channels: [
            { name: "ok", freq_khz: 5, access: "open", bridged: false },
            { name: "list", freq_khz: 6, access: ["LEO"], bridged: true },
          ],
          rev: 0,
          last_khz: null,
        },
      ],
    });
  });

  it("keeps a null active id for an empty list and reads storage that throws as empty", () => {
    expect(loadCommunities(memoryStorage(stored({ v: 1, active_gid: "x", communities: [] })).storage)).toEqual(
      EMPTY_COMMUNITY_FILE,
    );
    const throwing: KeyValueStorage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {},
      removeItem: () => {},
    };
    expect(loadCommunities(throwing)).toEqual(EMPTY_COMMUNITY_FILE);
  });

  it("reports a write the storage refused or did not keep", () => {
    const file = fileOf("a", community("a"));
    const full: KeyValueStorage = {
      ...memoryStorage().storage,
      setItem: () => {
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      },
    };
    const forgetful: KeyValueStorage = { ...memoryStorage().storage, setItem: () => {} };
    expect(saveCommunities(file, full)).toBe(false);
    expect(saveCommunities(file, forgetful)).toBe(false);
    expect(saveCommunities(file, memoryStorage().storage)).toBe(true);
  });

  it("works without storage, and uses the page's storage by default", () => {
    expect(loadCommunities(null)).toEqual(EMPTY_COMMUNITY_FILE);
    expect(saveCommunities(EMPTY_COMMUNITY_FILE, null)).toBe(false);
    localStorage.setItem(LEGACY_TOKEN_KEY, "page-tok");
    expect(loadCommunities().communities[0]?.token).toBe("page-tok");
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBeNull();
    expect(saveCommunities(fileOf(null))).toBe(true);
    expect(localStorage.getItem(COMMUNITIES_KEY)).toBe('{"v":1,"active_gid":null,"communities":[]}');
  });
});

describe("removeCommunity", () => {
  const abc = fileOf("b", community("a"), community("b"), community("c"));

  it.each([
    ["the active middle one", abc, "b", "c", ["a", "c"]],
    ["the active last one", { ...abc, active_gid: "c" }, "c", "a", ["a", "b"]],
    ["a non-active one", abc, "a", "b", ["b", "c"]],
    ["the only one", fileOf("a", community("a")), "a", null, []],
  ])("removing %s", (_name, file, gid, active, left) => {
    const result = removeCommunity(file, gid);
    expect(result.active_gid).toBe(active);
    expect(result.communities.map((c) => c.gid)).toEqual(left);
  });

  it("returns the same file for an unknown id", () => {
    expect(removeCommunity(abc, "zz")).toBe(abc);
  });
});

describe("applyClaim and stageClaim", () => {
  const base = fileOf(
    "a",
    community("a"),
    community("b", { icon_url: "https://i/b.png", channels: [], rev: 2, last_khz: 81000 }),
  );

  it("appends a new community, active, with an empty name unless the claim names it", () => {
    expect(applyClaim(base, { token: "n", community: "new" })).toEqual(
      fileOf("new", ...base.communities, community("new", { name: "", token: "n" })),
    );
    expect(applyClaim(base, { token: "n", community: "new", communityName: "New" }).communities[2]?.name).toBe("New");
    expect(applyClaim(EMPTY_COMMUNITY_FILE, { token: "l", community: "" }).communities[0]?.name).toBe(
      "Velmora State Roleplay",
    );
  });

  it.each([
    [{}, "name-b", "https://i/b.png"],
    [{ communityName: "" }, "", "https://i/b.png"],
    [{ communityName: "Bee", communityIconUrl: null }, "Bee", null],
    [{ communityIconUrl: "https://i/new.png" }, "name-b", "https://i/new.png"],
  ])("updates an existing community with %j", (extra, name, icon) => {
    const result = applyClaim(base, { token: "fresh", community: "b", ...extra });
    expect(result.active_gid).toBe("b");
    expect(result.communities[1]).toEqual({ ...base.communities[1], name, icon_url: icon, token: "fresh" });
    expect(result.communities[0]).toBe(base.communities[0]);
  });

  it("applies at once when not busy or when nothing is active", () => {
    expect(stageClaim(base, { token: "x", community: "b" }, false)).toEqual({
      state: applyClaim(base, { token: "x", community: "b" }),
      pending: null,
    });
    expect(stageClaim(EMPTY_COMMUNITY_FILE, { token: "x", community: "b" }, true).pending).toBeNull();
  });

  it("holds a claim for the active community back while busy", () => {
    const claim = { token: "x", community: "a" };
    const staged = stageClaim(base, claim, true);
    expect(staged.state).toBe(base);
    expect(staged.pending).toBe(claim);
  });

  it("stores another community's token while busy without switching", () => {
    const claim = { token: "x", community: "b" };
    const staged = stageClaim(base, claim, true);
    expect(staged.state.active_gid).toBe("a");
    expect(staged.state.communities[1]?.token).toBe("x");
    expect(staged.pending).toBe(claim);
  });
});

describe("token updates", () => {
  const base = fileOf("a", community("a"), community("b"));

  it("clearCommunityToken clears that token only, and always gives a new file for a stored id", () => {
    const cleared = clearCommunityToken(base, "b");
    expect(cleared.communities.map((c) => c.token)).toEqual(["tok-a", null]);
    expect(clearCommunityToken(cleared, "b")).not.toBe(cleared);
    expect(clearCommunityToken(base, "zz")).toBe(base);
  });

  it("revokeCommunityToken clears only the token that was refused", () => {
    expect(revokeCommunityToken(base, "a", "tok-a").communities[0]?.token).toBeNull();
    const kept = revokeCommunityToken(base, "a", "older-token");
    expect(kept.communities[0]?.token).toBe("tok-a");
    expect(kept).not.toBe(base);
  });
});

describe("switchCommunity and activeCommunity", () => {
  const base = fileOf("a", community("a"), community("b"));

  it("switches to a stored community only", () => {
    expect(switchCommunity(base, "b").active_gid).toBe("b");
    expect(switchCommunity(base, "zz")).toBe(base);
    expect(switchCommunity(base, "a")).toBe(base);
    expect(activeCommunity(switchCommunity(base, "b"))?.gid).toBe("b");
    expect(activeCommunity(EMPTY_COMMUNITY_FILE)).toBeNull();
  });
});

describe("applyProfile", () => {
  const channels: Channel[] = [{ name: "LEO", freq_khz: 106900, access: ["LEO"], bridged: false }];
  const base = fileOf("a", community("a", { icon_url: "https://i/a.png" }));

  it("stores name, icon, channels and revision, and the second time changes nothing", () => {
    const once = applyProfile(base, "a", { name: "Alpha", icon_url: null, channels, rev: 5 });
    expect(once.communities[0]).toEqual({ ...base.communities[0], name: "Alpha", icon_url: null, channels, rev: 5 });
    expect(once.communities[0]?.channels).not.toBe(channels);
    expect(once.communities[0]?.channels?.[0]?.access).not.toBe(channels[0]?.access);
    expect(applyProfile(once, "a", { name: "Alpha", icon_url: null, channels, rev: 5 })).toBe(once);
  });

  it("keeps the stored name for an empty one and the icon when none is given", () => {
    const result = applyProfile(base, "a", { name: "", channels, rev: 0 });
    expect(result.communities[0]?.name).toBe("name-a");
    expect(result.communities[0]?.icon_url).toBe("https://i/a.png");
  });

  it("keeps the stored list when only the revision changes", () => {
    const once = applyProfile(base, "a", { channels, rev: 1 });
    const twice = applyProfile(once, "a", { channels: structuredClone(channels), rev: 2 });
    expect(twice).not.toBe(once);
    expect(twice.communities[0]?.channels).toBe(once.communities[0]?.channels);
    expect(twice.communities[0]?.rev).toBe(2);
  });

  it("returns the same file for an unknown community", () => {
    expect(applyProfile(base, "zz", { channels, rev: 1 })).toBe(base);
  });
});

describe("last frequency", () => {
  it.each([
    [0, 2, 106900],
    [3, 2, 115900],
    [4, 2, null],
    [-1, 2, null],
    [0, 1, null],
    [1.5, 2, null],
  ])("legacyPresetKhz(%d, %d) is %s", (index, plan, khz) => {
    expect(legacyPresetKhz(index, plan)).toBe(khz);
  });

  it("rememberLastKhz changes the file only when the value differs", () => {
    const base = fileOf("a", community("a"));
    const set = rememberLastKhz(base, "a", 92600);
    expect(set.communities[0]?.last_khz).toBe(92600);
    expect(rememberLastKhz(set, "a", 92600)).toBe(set);
    expect(rememberLastKhz(base, "zz", 1)).toBe(base);
  });

  it("migrateLegacyPreset seeds the legacy community once", () => {
    const base = fileOf("", community(""), community("a"));
    const seeded = migrateLegacyPreset(base, 1, 2);
    expect(seeded.communities[0]?.last_khz).toBe(92600);
    expect(migrateLegacyPreset(seeded, 2, 2)).toBe(seeded);
    expect(migrateLegacyPreset(base, 1, 1)).toBe(base);
    const noLegacy = fileOf("a", community("a"));
    expect(migrateLegacyPreset(noLegacy, 0, 2)).toBe(noLegacy);
  });
});
