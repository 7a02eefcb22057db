// The direction of imports between the front end's folders: the face draws from the screen
// model and the controller feeds it, and neither imports the other; the screen model knows
// neither; the link, audio, host and settings folders know no React and nothing above them.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, it } from "vitest";

const src = join(__dirname, "..", "src");

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** What a file imports: the folder of `src` for a relative path, else the package name. */
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const specs = [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^import\s+)"([^"]+)"/gm)].map((m) => m[1]!);
  return specs.map((spec) => {
    if (!spec.startsWith(".")) return spec;
    const target = relative(src, resolve(dirname(file), spec));
    return target.startsWith("..") ? target : target.split(sep)[0]!;
  });
}

const folderOf = (file: string) => relative(src, file).split(sep)[0]!;

/** Per folder, the test an import must pass. */
const RULES: Record<string, { allowed: (target: string) => boolean; says: string }> = {
  face: {
    allowed: (t) => !["controller", "audio", "link", "host", "settings"].includes(t),
    says: "face/ imports only face/ and screen/",
  },
  screen: {
    allowed: (t) => !["face", "controller", "react"].includes(t),
    says: "screen/ imports neither face/, controller/ nor React",
  },
  controller: { allowed: (t) => t !== "face", says: "controller/ never imports face/" },
  ...Object.fromEntries(
    ["audio", "link", "host", "settings"].map((folder) => [
      folder,
      {
        allowed: (t: string) => !["face", "controller", "screen", "react", "react-dom"].includes(t),
        says: `${folder}/ imports neither React, face/, controller/ nor screen/`,
      },
    ]),
  ),
};

describe("import direction", () => {
  const files = sources(src);

  it("finds the folders it guards", () => {
    const folders = new Set(files.map(folderOf));
    for (const folder of Object.keys(RULES)) expect(folders).toContain(folder);
  });

  it.each(Object.keys(RULES))("%s/ keeps its direction", (folder) => {
    const rule = RULES[folder]!;
    const broken = files
      .filter((f) => folderOf(f) === folder)
      .flatMap((f) => importsOf(f).filter((t) => !rule.allowed(t)).map((t) => `${relative(src, f)} -> ${t}`));
    expect(broken, rule.says).toEqual([]);
  });
});
