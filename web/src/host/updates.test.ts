import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";
import {
  checkForUpdate,
  checkUpdater,
  fetchLatestVersion,
  getAppVersion,
  installUpdate,
  isMacUserAgent,
  isNewerVersion,
  parseVersion,
  UPDATE_ORIGIN,
  type UpdateProgress,
} from "./updates";

describe("parseVersion", () => {
  it.each([
    ["v1.4.2", [1, 4, 2]],
    ["1.4", [1, 4, 0]],
    ["7", [7, 0, 0]],
    ["1.4.2-beta.1", [1, 4, 2]],
    ["1.4.2+build.9", [1, 4, 2]],
    ["  0.6.0 ", [0, 6, 0]],
    ["1.4.2.7", null],
    ["V1.4.2", null],
    ["1..2", null],
    ["", null],
    ["1.x", null],
    ["-beta", null],
  ])("%j gives %j", (text, expected) => {
    expect(parseVersion(text)).toEqual(expected);
  });
});

describe("isNewerVersion", () => {
  it.each([
    ["1.10.0", "1.9.9", true],
    ["1.4.2", "1.4.2", false],
    ["1.4.1", "1.4.2", false],
    ["2.0", "", false],
    ["", "1.0.0", false],
    ["2.0.0", "garbage", false],
    ["v0.7", "0.6.0", true],
  ])("%j over %j is %s", (candidate, current, expected) => {
    expect(isNewerVersion(candidate, current)).toBe(expected);
  });
});

describe("isMacUserAgent", () => {
  afterEach(() => vi.unstubAllGlobals());
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)", true],
    ["something MAC OS X-ish", true],
    ["Mozilla/5.0 (X11; Linux x86_64)", false],
  ])("%j is %s", (agent, expected) => {
    vi.stubGlobal("navigator", { userAgent: agent });
    expect(isMacUserAgent()).toBe(expected);
  });
});

describe("outside the desktop shell", () => {
  it("finds no version, no update and installs nothing, without a request", async () => {
    const fetch = vi.spyOn(globalThis, "fetch");
    expect(await getAppVersion()).toBeNull();
    expect(await checkForUpdate()).toBeNull();
    expect(await installUpdate()).toBe(false);
    expect(fetch).not.toHaveBeenCalled();
    fetch.mockRestore();
  });
});

describe("inside the desktop shell", () => {
  let shell: FakeShell;
  let versionDoc: () => Promise<Response>;
  const requests: [string, RequestInit | undefined][] = [];
  beforeEach(() => {
    shell = installFakeShell({ "app:version": () => "0.6.0", "updater:check": () => null });
    requests.length = 0;
    versionDoc = async () => Response.json({ windows: { version: "0.8.0" }, macos: { version: "0.9.0" } });
    vi.spyOn(globalThis, "fetch").mockImplementation(async (url, init) => {
      requests.push([String(url), init]);
      return versionDoc();
    });
  });
  afterEach(async () => {
    // Forget a remembered update: an empty check drops it.
    shell.commands["updater:check"] = () => null;
    await checkUpdater();
    shell.uninstall();
    vi.restoreAllMocks();
  });

  it("prefers the self-updater and remembers its update for the install", async () => {
    shell.commands["updater:check"] = () => ({ version: "0.7.0" });
    shell.commands["updater:download_and_install"] = () => null;
    shell.commands["process:restart"] = () => null;
    expect(await checkForUpdate()).toEqual({ version: "0.7.0", auto: true });
    expect(requests).toEqual([]);
    const progress: UpdateProgress[] = [];
    expect(await installUpdate((p) => progress.push(p))).toBe(true);
    expect(progress).toEqual([{ event: "Started" }, { event: "Finished" }]);
    expect(shell.calls.map((c) => c.name)).toEqual([
      "updater:check",
      "app:version",
      "updater:download_and_install",
      "process:restart",
    ]);
  });

  it("falls back on the version document: GET without the cache, the windows entry", async () => {
    expect(await checkForUpdate()).toEqual({ version: "0.8.0", auto: false });
    expect(requests).toEqual([[`${UPDATE_ORIGIN}/version/latest`, { cache: "no-store" }]]);
    vi.stubGlobal("navigator", { userAgent: "Mozilla/5.0 (Macintosh)" });
    expect(await fetchLatestVersion()).toEqual({ version: "0.9.0", auto: false });
    vi.unstubAllGlobals();
  });

  it.each<[string, () => Promise<Response>]>([
    ["not newer", async () => Response.json({ windows: { version: "0.6.0" } })],
    ["a status outside 2xx", async () => Response.json({ windows: { version: "9.0.0" } }, { status: 404 })],
    ["not JSON", async () => new Response("<html>")],
    ["not an object", async () => Response.json(["9.0.0"])],
    ["without the platform's entry", async () => Response.json({ macos: { version: "9.0.0" } })],
    ["an unparsable version", async () => Response.json({ windows: { version: "nine" } })],
    ["a network error", async () => { throw new TypeError("Failed to fetch"); }],
  ])("a version document %s gives no update", async (_what, answer) => {
    versionDoc = answer;
    expect(await checkForUpdate()).toBeNull();
  });

  it("without the application's version nothing is fetched", async () => {
    shell.commands["app:version"] = () => { throw "app:version not allowed"; };
    expect(await fetchLatestVersion()).toBeNull();
    shell.commands["app:version"] = () => 7;
    expect(await getAppVersion()).toBeNull();
    expect(requests).toEqual([]);
  });

  it("a failed check keeps the remembered update; an empty one forgets it", async () => {
    shell.commands["updater:check"] = () => ({ version: "0.7.0" });
    shell.commands["updater:download_and_install"] = () => null;
    shell.commands["process:restart"] = () => { throw "restart failed"; };
    await checkUpdater();
    shell.commands["updater:check"] = () => { throw "update request failed: no answer"; };
    expect(await checkUpdater()).toBeNull();
    shell.commands["updater:check"] = () => ({ name: "wrong shape" });
    expect(await checkUpdater()).toBeNull();
    expect(await installUpdate()).toBe(true);
    shell.commands["updater:check"] = () => null;
    expect(await checkUpdater()).toBeNull();
    expect(await installUpdate()).toBe(false);
  });

  it.each(["0.6.0", "v0.6", "0.6.0-hotfix", "0.5.0", ""])(
    "a self-update offering %j to version 0.6.0 is no update and is not installed",
    async (offered) => {
      shell.commands["updater:check"] = () => ({ version: "0.7.0" });
      await checkUpdater();
      shell.commands["updater:check"] = () => ({ version: offered });
      shell.commands["updater:download_and_install"] = () => null;
      expect(await checkUpdater()).toBeNull();
      expect(await installUpdate()).toBe(false);
      expect(shell.calls.map((c) => c.name)).not.toContain("updater:download_and_install");
    },
  );

  it("without the application's version a self-update is not offered", async () => {
    shell.commands["app:version"] = () => { throw "app:version not allowed"; };
    shell.commands["updater:check"] = () => ({ version: "0.7.0" });
    expect(await checkUpdater()).toBeNull();
  });

  it("a failed install gives false and asks for no restart", async () => {
    shell.commands["updater:check"] = () => ({ version: "0.7.0" });
    shell.commands["updater:download_and_install"] = () => {
      throw "update signature rejected: the signature does not match the package";
    };
    expect(await installUpdate()).toBe(false);
    await checkUpdater();
    expect(await installUpdate()).toBe(false);
    expect(shell.calls.map((c) => c.name)).not.toContain("process:restart");
  });
});
