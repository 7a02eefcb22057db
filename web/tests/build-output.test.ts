// @vitest-environment node
// The production build is what the host embeds and what a web server serves under any
// path: every address in it relative, hashed names under assets/, web/public copied as is.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { build } from "vite";

const webRoot = fileURLToPath(new URL("..", import.meta.url));
const outDir = mkdtempSync(join(tmpdir(), "qv-web-build-"));

const filesUnder = (dir: string): string[] =>
  readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(dir.length + 1));

beforeAll(async () => {
  await build({
    configFile: join(webRoot, "vite.config.ts"),
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
}, 120_000);
afterAll(() => rmSync(outDir, { recursive: true, force: true }));

describe("production build", () => {
  it("addresses the bundle relatively from the entry page", () => {
    const page = readFileSync(join(outDir, "index.html"), "utf8");
    const addresses = [...page.matchAll(/\s(?:src|href)="([^"]*)"/g)].map((m) => m[1]!);
    expect(addresses.some((a) => /^\.\/assets\/index-[\w-]{8}\.js$/.test(a))).toBe(true);
    for (const address of addresses) expect(address).not.toMatch(/^(\/|[a-z]+:)/i);
  });

  it("names every asset with a content hash and refers to none by an absolute path", () => {
    const assets = filesUnder(join(outDir, "assets"));
    expect(assets.length).toBeGreaterThan(0);
    for (const name of assets) {
      expect(name).toMatch(/-[\w-]{8}\.\w+$/);
      if (/\.(js|css)$/.test(name)) expect(readFileSync(join(outDir, "assets", name), "utf8")).not.toContain('"/assets/');
    }
  });

  it("copies web/public unprocessed to the root", () => {
    const publicDir = join(webRoot, "public");
    for (const name of filesUnder(publicDir)) {
      expect(readFileSync(join(outDir, name))).toEqual(readFileSync(join(publicDir, name)));
    }
  });
});
