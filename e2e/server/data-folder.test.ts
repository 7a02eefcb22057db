// The server's data folder and its files when they are not what they should be: a mistyped
// or emptied folder, a folder or database it may not write, a store that fails a write, and
// a certificate that is no plain file. Each is said plainly, and none costs a pairing.
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { admin, approve, cleanUp, freshDataDir, seedCommunity, serverBinary, startServer } from "./harness";

const run = promisify(execFile);

afterEach(cleanUp);

type Outcome = { code: number | null; stderr: string };

/** Runs `serve` to its end (it is expected to refuse), as `user` when given. */
async function serveRefused(args: string[], options: { cwd?: string; user?: number } = {}): Promise<Outcome> {
  const serve = [serverBinary, "serve", ...args];
  const argv =
    options.user === undefined
      ? serve
      : ["setpriv", `--reuid=${options.user}`, `--regid=${options.user}`, "--clear-groups", ...serve];
  return run(argv[0]!, argv.slice(1), { cwd: options.cwd, timeout: 5000 }).then(
    () => ({ code: 0, stderr: "" }),
    (e: { code: number | null; stderr: string }) => ({ code: e.code, stderr: e.stderr }),
  );
}

// The tests run as root in CI, for whom no permission bit holds: the server then runs as
// nobody, who owns the folder.
const nobody = 65534;
const asRoot = process.getuid?.() === 0;

/** A data folder holding the seeded database, owned by the user the server runs as. */
async function seededFolder(): Promise<string> {
  const parent = freshDataDir();
  chmodSync(parent, 0o755);
  const dataDir = join(parent, "data");
  await seedCommunity(dataDir);
  if (asRoot) {
    chownSync(dataDir, nobody, nobody);
    for (const name of readdirSync(dataDir)) chownSync(join(dataDir, name), nobody, nobody);
  }
  return dataDir;
}

describe("data folder", () => {
  it("refuses a folder without a database unless given --create, and names the folder it looked at", async () => {
    const parent = freshDataDir();
    const empty = join(parent, "empty");
    mkdirSync(empty);
    for (const [dataDir, cwd, shown] of [
      [join(parent, "typo"), undefined, join(parent, "typo")],
      [empty, undefined, empty],
      ["typo", parent, join(parent, "typo")],
    ] as const) {
      const refused = await serveRefused(["--data", dataDir, "--port", "0"], { cwd });
      expect(refused.code, dataDir).toBe(1);
      expect(refused.stderr, dataDir).toContain(`there is no database in ${shown} (give --create to start a new one there)`);
    }
    expect(existsSync(join(parent, "typo"))).toBe(false);
    expect(readdirSync(empty)).toEqual([]);

    const server = await startServer({ dataDir: empty, args: ["--create"] });
    expect(existsSync(join(empty, "dispatch.db"))).toBe(true);
    await server.stop();
    // Once there is a database, no --create is needed.
    await startServer({ dataDir: empty });
  });

  it("says so when it may not write its folder or its database, and does not start", async () => {
    const user = asRoot ? { user: nobody } : {};
    const folder = await seededFolder();
    chmodSync(folder, 0o555);
    const readOnlyFolder = await serveRefused(["--data", folder, "--port", "0"], user);
    chmodSync(folder, 0o755);
    expect(readOnlyFolder.code).toBe(1);
    expect(readOnlyFolder.stderr).toContain(`cannot write in the data folder ${folder} (making ${join(folder, "dispatch.lock")}`);
    expect(readOnlyFolder.stderr).not.toContain("another server");

    const writable = await seededFolder();
    const database = join(writable, "dispatch.db");
    chmodSync(database, 0o444);
    const readOnlyFile = await serveRefused(["--data", writable, "--port", "0"], user);
    chmodSync(database, 0o644);
    expect(readOnlyFile.code).toBe(1);
    expect(readOnlyFile.stderr).toContain(`cannot write ${database}: the file or its folder is read-only`);
  });

  it("never says a radio is approved when the store could not keep its pairing", async () => {
    const server = await startServer();
    const { keys } = await seedCommunity(server.dataDir);
    const db = join(server.dataDir, "dispatch.db");
    // Every write of a device fails, as on a full disk.
    execFileSync("sqlite3", [db], {
      input: "CREATE TRIGGER full BEFORE INSERT ON devices BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
    });
    const started = await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" });
    const { code } = (await started.json()) as { code: string };
    const poll = async () => (await (await fetch(`${server.origin}/api/radio/pair/poll?code=${code}`)).json()) as { status: string; token?: string };

    const refused = await approve(server.origin, code, keys["1A-12"]!);
    expect(refused.status).toBe(500);
    const page = await refused.text();
    expect(page).toContain("<h1>Not approved</h1>");
    expect(page).toContain("could not store the pairing");
    expect(await poll()).toEqual({ status: "pending" });
    expect(server.log()).toContain("the pairing of 1A-12 was not stored: store: database or disk is full");

    // Once the store can write again, the same code is approved and claimed.
    execFileSync("sqlite3", [db], { input: "DROP TRIGGER full;" });
    expect((await approve(server.origin, code, keys["1A-12"]!)).status).toBe(200);
    const claim = await poll();
    expect(claim.status).toBe("claimed");
    const profile = await fetch(`${server.origin}/api/radio/profile`, { method: "POST", body: JSON.stringify({ token: claim.token }) });
    expect(profile.status).toBe(200);
    expect(await admin(server.dataDir, "devices")).toMatch(/^device \d+ community vsr unit 1A-12 paired \d+\n$/);
  });

  it("refuses a certificate or key that is not a plain file instead of waiting on it", async () => {
    const dir = freshDataDir();
    const fifo = join(dir, "cert.pem");
    execFileSync("mkfifo", [fifo]);
    const refused = await serveRefused(["--data", dir, "--create", "--port", "0", "--tls-cert", fifo, "--tls-key", fifo]);
    expect(refused.code).toBe(1);
    expect(refused.stderr).toContain(`tls: cannot use certificate ${fifo}: not a regular file`);
  });
});
