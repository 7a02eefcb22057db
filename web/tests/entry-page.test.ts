// The entry page's head, the web-app manifest and the icons it names; the mount without a root.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const file = (name: string) => join(__dirname, "..", name);

describe("entry page", () => {
  it("carries its head in the listed order", () => {
    const page = readFileSync(file("index.html"), "utf8");
    expect(page).toMatch(/^<!doctype html>\s*<html lang="en">/);
    document.documentElement.innerHTML = page.replace(/^<!doctype html>\s*<html lang="en">|<\/html>\s*$/g, "");
    const head = [...document.head.children].map((el) => {
      if (el instanceof HTMLMetaElement) return el.name ? `${el.name}=${el.content}` : "charset";
      if (el instanceof HTMLLinkElement) return `${el.rel}=${el.getAttribute("href")}`;
      if (el instanceof HTMLStyleElement) return `style nonce=${el.getAttribute("nonce")}`;
      if (el instanceof HTMLScriptElement) return `script ${el.type}`;
      return `${el.tagName.toLowerCase()}=${el.textContent}`;
    });
    expect(head).toEqual([
      "charset",
      "viewport=width=device-width, initial-scale=1.0, viewport-fit=cover",
      "theme-color=#07080a",
      "mobile-web-app-capable=yes",
      "apple-mobile-web-app-capable=yes",
      "apple-mobile-web-app-status-bar-style=black-translucent",
      "apple-mobile-web-app-title=Quenvale Radio",
      "manifest=manifest.webmanifest",
      "apple-touch-icon=icon-256.png",
      "title=Quenvale Radio",
      "style nonce=__QUENVALE_STYLE_NONCE__",
      "script module",
    ]);
    expect(document.body.innerHTML.trim()).toBe('<div id="root"></div>');
  });

  it("names a manifest whose icons exist at their sizes", () => {
    const manifest = JSON.parse(readFileSync(file("public/manifest.webmanifest"), "utf8"));
    expect(manifest).toMatchObject({ name: "Quenvale Radio", short_name: "Radio", start_url: ".", scope: "." });
    for (const icon of manifest.icons) {
      const png = readFileSync(file(`public/${icon.src}`));
      const [w, h] = [png.readUInt32BE(16), png.readUInt32BE(20)];
      expect(`${w}x${h}`).toBe(icon.sizes);
    }
  });

  it("mounts nothing and stops with an error without #root", async () => {
    document.documentElement.innerHTML = "<head></head><body></body>";
    await expect(import("../src/main")).rejects.toThrow("missing #root");
    expect(document.documentElement.classList.contains("is-web")).toBe(false);
  }, 30_000);
});
