// The admin command against careless input: a name that is not UTF-8, a mistyped option and a
// name that would forge lines of its listing change nothing and break nothing; and text the
// database already holds, however it got there, never takes the server down.
import { execFile, execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterEach, describe, expect, it } from "vitest";
import { admin, approve, cleanUp, freshDataDir, seedCommunity, serverBinary, startServer } from "./harness";

const run = promisify(execFile);

afterEach(cleanUp);

/** Runs `admin --data DIR` and the words, given as bash words (so $'\xed' is one raw byte). */
async function adminWords(dataDir: string, words: string): Promise<{ code: number; stdout: string; stderr: string }> {
  const result = await run("bash", ["-c", `exec "$0" admin --data "$1" ${words}`, serverBinary, dataDir]).then(
    (r) => ({ code: 0, ...r }),
    (e: { code: number; stdout: string; stderr: string }) => e,
  );
  return { code: result.code, stdout: result.stdout, stderr: result.stderr };
}

describe("admin input", () => {
  it("refuses names that are not UTF-8, and serves such text that is stored already", async () => {
    const server = await startServer();
    const { keys } = await seedCommunity(server.dataDir);
    const before = await admin(server.dataDir, "list");
    for (const words of [
      `community-add pd $'Pol\\xedcia'`,
      `channel-add vsr 92700 $'Pol\\xedcia'`,
      `department-add vsr PD $'Pol\\xc3'`,
      `unit-add vsr $'1A-\\xff'`,
      `channel-add vsr 92800 TAC --access $'LEO\\xed'`,
    ]) {
      const refused = await adminWords(server.dataDir, words);
      expect(refused.code, words).toBe(2);
      expect(refused.stderr, words).toMatch(/admin: ".*\\x(ed|c3|ff).*" is not UTF-8 text/);
    }
    expect(await admin(server.dataDir, "list")).toBe(before);

    // A database written by an older build, or by hand, may hold such bytes all the same.
    execFileSync("sqlite3", [join(server.dataDir, "dispatch.db")], {
      input:
        "UPDATE channels SET name = CAST(X'506F6CED636961' AS TEXT) WHERE freq_khz = 92600;" +
        "UPDATE communities SET name = CAST(X'56656C6D6F7261FF' AS TEXT);",
    });
    const code = ((await (await fetch(`${server.origin}/api/radio/pair/start`, { method: "POST" })).json()) as { code: string }).code;
    expect((await approve(server.origin, code, keys["1A-12"]!)).status).toBe(200);
    const poll = await fetch(`${server.origin}/api/radio/pair/poll?code=${code}`);
    expect(poll.status).toBe(200);
    const claim = (await poll.json()) as { token: string; community_name: string };
    expect(claim.community_name).toBe("Velmora\uFFFD");
    const profile = await fetch(`${server.origin}/api/radio/profile`, { method: "POST", body: JSON.stringify({ token: claim.token }) });
    expect(profile.status).toBe(200);
    const body = (await profile.json()) as { community: { name: string }; channels: { name: string }[] };
    expect(body.community.name).toBe("Velmora\uFFFD");
    expect(body.channels.map((c) => c.name)).toContain("Pol\uFFFDcia");
    expect(server.process.exitCode).toBeNull();
    expect(await admin(server.dataDir, "list")).toContain(`channel 92600 "Pol\\xedcia" access open`);
  });

  it("refuses unknown options and options of another command, changing nothing", async () => {
    const dataDir = freshDataDir();
    await seedCommunity(dataDir);
    const before = await admin(dataDir, "list");
    const cases: [string, string][] = [
      [`channel-add vsr 155475 "LEO TAC" --acess LEO`, "unknown option --acess"],
      ["unit-add vsr 1A-30 --department LEO", "unknown option --department"],
      ["unit-add vsr 1A-31 --frobnicate", "unknown option --frobnicate"],
      ["community-add pd Police --access LEO", "community-add takes no option --access"],
      ["channel-add vsr 81000 TOW --dispatcher", "channel-add takes no option --dispatcher"],
      ["revoke 1 --icon x", "revoke takes no option --icon"],
    ];
    for (const [words, error] of cases) {
      const refused = await adminWords(dataDir, words);
      expect(refused.code, words).toBe(2);
      expect(refused.stderr, words).toContain(`admin: ${error}\n`);
    }
    expect(await admin(dataDir, "list")).toBe(before);
    // Nor is a database started for a command that is refused.
    const missing = join(freshDataDir(), "new");
    expect((await adminWords(missing, "--create community-add x X --frobnicate")).code).toBe(2);
    expect(existsSync(join(missing, "dispatch.db"))).toBe(false);
  });

  it("lists names with their control characters escaped, one line each", async () => {
    const dataDir = freshDataDir();
    await admin(dataDir, "--create", "community-add", "x", "Evil\n  unit DISPATCH departments  dispatcher");
    await admin(dataDir, "department-add", "x", "PD", 'Police "Dept"\\');
    await admin(dataDir, "channel-add", "x", "106900", "TAC\r\u001b[2J\u0085");
    await admin(dataDir, "unit-add", "x", "1A\t01");
    expect((await admin(dataDir, "list")).split("\n")).toEqual([
      `community x "Evil\\n  unit DISPATCH departments  dispatcher" channels rev 1`,
      `  department PD "Police \\"Dept\\"\\\\"`,
      `  channel 106900 "TAC\\r\\x1b[2J\\u0085" access open`,
      "  unit 1A\\t01 departments ",
      "",
    ]);
  });
});
