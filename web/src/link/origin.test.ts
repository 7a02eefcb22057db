import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  DEFAULT_CAD_ORIGIN,
  buildCadOrigin,
  cadOriginRefusal,
  getCadOriginOverride,
  isLoopbackPage,
  pageLocation,
  parseCadOriginOverride,
  radioSocketUrl,
  resolveCadOrigin,
  setCadOriginOverride,
  stripTrailingSlashes,
  toSocketOrigin,
  type PageLocation,
} from "./origin";

const page = (href: string): PageLocation => {
  const url = new URL(href);
  return { protocol: url.protocol, hostname: url.hostname, origin: url.origin };
};

afterEach(() => setCadOriginOverride(null));

describe("parseCadOriginOverride", () => {
  it.each([
    ["  https://cad.example.org:8443/some/path?x=1  ", "https://cad.example.org:8443"],
    ["https://user:secret@cad.example.org/p", "https://cad.example.org"],
    ["https://cad.example.org:443/", "https://cad.example.org"],
    ["http://localhost:5173/dev", "http://localhost:5173"],
    ["http://[::1]:8080", "http://[::1]:8080"],
    ["http://0.0.0.0", "http://0.0.0.0"],
    ["http://127.0.0.1:9", "http://127.0.0.1:9"],
  ])("accepts %j as %s", (text, origin) => {
    expect(parseCadOriginOverride(text)).toBe(origin);
  });

  it.each([
    "",
    "   ",
    "http://192.168.1.10:8080",
    "http://cad.example.org",
    "ws://localhost:8080",
    "ftp://cad.example.org",
    "cad.example.org",
    "localhost:8080",
    "file:///etc/passwd",
    "https://",
  ])("refuses %j", (text) => {
    expect(parseCadOriginOverride(text)).toBeNull();
  });
});

describe("cadOriginRefusal", () => {
  const shell = page("quenvale://localhost/index.html");
  it.each([
    ["http://192.168.1.10:8080", "not_https"],
    ["ftp://127.0.0.1", "not_https"],
    ["ws://127.0.0.1:8080", "not_https"],
    ["https//127.0.0.1:8443", "not_a_url"],
    ["127.0.0.1:8443", "not_a_url"],
    ["https://", "not_a_url"],
    ["https://127.0.0.1:8443", null],
    ["", null],
    [null, null],
  ] as const)("%j gives %j, and a refused override never falls back to another server", (text, refusal) => {
    setCadOriginOverride(text);
    expect(cadOriginRefusal(shell)).toBe(refusal);
    if (refusal !== null) expect(getCadOriginOverride()).toBeNull();
  });

  it("is none for a page served from loopback, which talks to its own origin", () => {
    setCadOriginOverride("http://192.168.1.10:8080");
    expect(cadOriginRefusal(page("http://127.0.0.1:8443/"))).toBeNull();
    expect(cadOriginRefusal(shell)).toBe("not_https");
    setCadOriginOverride(null);
    expect(cadOriginRefusal(shell)).toBeNull();
  });
});

describe("resolveCadOrigin", () => {
  it.each([
    ["http://localhost:4321/radio/index.html", "http://localhost:4321"],
    ["https://[::1]/", "https://[::1]"],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080"],
  ])("a loopback page %s uses its own origin whatever the override", (href, origin) => {
    setCadOriginOverride("https://override.example.org");
    expect(resolveCadOrigin(page(href))).toBe(origin);
  });

  it.each(["quenvale://localhost/index.html", "https://radio.example.net/app/"])(
    "the page %s ignores its own origin",
    (href) => {
      expect(resolveCadOrigin(page(href))).toBe(DEFAULT_CAD_ORIGIN);
      setCadOriginOverride("https://override.example.org/x");
      expect(resolveCadOrigin(page(href))).toBe("https://override.example.org");
    },
  );

  it("uses the override or the built-in origin when there is no page", () => {
    expect(resolveCadOrigin(null)).toBe(buildCadOrigin());
    expect(buildCadOrigin()).toBe(DEFAULT_CAD_ORIGIN);
    expect(DEFAULT_CAD_ORIGIN.startsWith("https://")).toBe(true);
    setCadOriginOverride("http://example.org");
    expect(getCadOriginOverride()).toBeNull();
    setCadOriginOverride("https://a.example");
    expect(getCadOriginOverride()).toBe("https://a.example");
    setCadOriginOverride(null);
    expect(getCadOriginOverride()).toBeNull();
  });

  it("is built with the community's dispatch server, which the desktop window's policy lets through", () => {
    // community.json is read by the host's build too, which puts its host into the policy.
    const community = JSON.parse(readFileSync(join(import.meta.dirname, "../../../community.json"), "utf8"));
    expect(buildCadOrigin()).toBe(community.dispatchOrigin);
    expect(DEFAULT_CAD_ORIGIN).toBe(community.dispatchOrigin);
  });

  it("reads the page location of the test page", () => {
    expect(pageLocation()).toEqual(page(window.location.href));
  });
});

describe("helpers", () => {
  it.each([
    ["https://a/", "https://a"],
    ["https://a///", "https://a"],
    ["https://a", "https://a"],
  ])("stripTrailingSlashes(%s)", (text, out) => {
    expect(stripTrailingSlashes(text)).toBe(out);
  });

  it.each([
    ["https://a:1", "wss://a:1"],
    ["http://localhost", "ws://localhost"],
    ["quenvale://x", "quenvale://x"],
  ])("toSocketOrigin(%s)", (origin, out) => {
    expect(toSocketOrigin(origin)).toBe(out);
  });

  it.each([
    { protocol: "http:", hostname: "localhost", loopback: true },
    { protocol: "https:", hostname: "::1", loopback: true },
    { protocol: "file:", hostname: "localhost", loopback: false },
    { protocol: "http:", hostname: "localhost.example", loopback: false },
  ])("isLoopbackPage $protocol $hostname", ({ protocol, hostname, loopback }) => {
    expect(isLoopbackPage({ protocol, hostname, origin: `${protocol}//${hostname}` })).toBe(loopback);
  });
});

describe("radioSocketUrl", () => {
  const remote = page("https://radio.example.net/");

  it.each([
    ["abcXYZ019", "wss://override.example.org/radio/ws?token=abcXYZ019"],
    ["a b/c+d=e", "wss://override.example.org/radio/ws?token=a%20b%2Fc%2Bd%3De"],
    ["-_.!~*'()", "wss://override.example.org/radio/ws?token=-_.!~*'()"],
    ["\ud800x", "wss://override.example.org/radio/ws?token=%EF%BF%BDx"],
    ["", "wss://override.example.org/radio/ws"],
    [null, "wss://override.example.org/radio/ws"],
  ])("token %j", (token, url) => {
    setCadOriginOverride("https://override.example.org");
    expect(radioSocketUrl(token, remote)).toBe(url);
  });

  it("uses the ws form of an http loopback page", () => {
    expect(radioSocketUrl("tok", page("http://localhost:8080/"))).toBe("ws://localhost:8080/radio/ws?token=tok");
  });
});
