// What the radio is told of its emergency and its mute follows what the store holds: a burst of
// changes cannot bring the server down, a write that failed is never acknowledged, an end is
// told only once it is kept (a SIGKILL right after cannot take it back), and a radio's token
// check does not wait behind writes that another process holds up.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { WebSocket } from "ws";
import {
  Dispatcher,
  cleanUp,
  closeLinks,
  openLink,
  pair,
  seedCommunity,
  sleep,
  startServer,
  until,
  type LinkHandle,
  type Server,
} from "./harness";

const holders: ChildProcess[] = [];

afterEach(async () => {
  closeLinks();
  for (const holder of holders.splice(0)) holder.kill("SIGKILL");
  await cleanUp();
});

/** Another process (an open `sqlite3` prompt) takes the database's write lock and keeps it
 * for `ms`; resolves once it holds the lock, with a promise of its end. */
async function holdWriteLock(server: Server, ms: number): Promise<{ released: Promise<void> }> {
  const holder = spawn("sqlite3", [join(server.dataDir, "dispatch.db")], { stdio: ["pipe", "pipe", "inherit"] });
  holders.push(holder);
  let out = "";
  holder.stdout!.on("data", (chunk: Buffer) => (out += chunk.toString()));
  holder.stdin!.write(".bail on\n.timeout 5000\nBEGIN IMMEDIATE;\n.print locked\n");
  await until(() => out.includes("locked"), 5000, "the lock");
  const ended = new Promise<void>((done) => holder.once("exit", () => done()));
  setTimeout(() => holder.stdin!.end("COMMIT;\n.quit\n"), ms);
  return { released: ended };
}

/** Rows of a table as the store holds them (read by another process, as after a crash). */
function rows(server: Server, table: string): number {
  const out = execFileSync("sqlite3", [join(server.dataDir, "dispatch.db"), `SELECT count(*) FROM ${table};`]);
  return Number(out.toString().trim());
}

/** The last emergency answer the radio got: ack, denied or end. */
function lastEmergencyAnswer(h: LinkHandle): string | undefined {
  const answers = h.log.filter(([name]) => ["onEmergencyAck", "onEmergencyDenied", "onEmergencyEnd"].includes(name));
  return answers.at(-1)?.[0];
}

async function tunedRadio(server: Server, key: string): Promise<LinkHandle> {
  const radio = openLink(server.origin, (await pair(server.origin, key)).token);
  radio.link.tune("106900");
  await until(() => radio.calls("onTuned").length > 0);
  return radio;
}

function alive(server: Server): void {
  expect(server.process.exitCode).toBeNull();
  expect(server.process.signalCode).toBeNull();
  expect(server.log()).not.toMatch(/terminate called|bad_function_call/);
}

describe("what the radio is told follows the store", () => {
  it("stays up when one radio sends 2,000 emergency on/off messages in one burst", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const radio = await tunedRadio(server, keys["1A-12"]!);
    for (let i = 0; i < 2000; i++) radio.link.setEmergency(i % 2 === 0);
    await sleep(1500);
    alive(server);
    // One radio's rate is bounded: the burst was cut short, and what was answered is what the
    // store holds.
    const answers = radio.log.filter(([name]) => name.startsWith("onEmergency")).length;
    expect(answers).toBeGreaterThan(0);
    expect(answers).toBeLessThan(200);
    expect(rows(server, "emergencies")).toBe(lastEmergencyAnswer(radio) === "onEmergencyAck" ? 1 : 0);
    // The radio goes on as before once it keeps to a fair rate.
    radio.link.tune("92600");
    await until(() => radio.calls("onTuned").length === 2, 3000, "tuned after the burst");
  }, 30_000);

  it("stays up under the same burst while another process holds the write lock", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const radio = await tunedRadio(server, keys["1A-12"]!);
    const { released } = await holdWriteLock(server, 3000);
    for (let i = 0; i < 2000; i++) radio.link.setEmergency(i % 2 === 0);
    await released;
    await until(() => lastEmergencyAnswer(radio) !== undefined, 15_000, "an answer once the lock is gone");
    await sleep(500);
    alive(server);
    expect(rows(server, "emergencies")).toBe(lastEmergencyAnswer(radio) === "onEmergencyAck" ? 1 : 0);
  }, 30_000);

  it("never acknowledges an emergency the store failed to keep, and checks tokens meanwhile", async () => {
    const first = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(first.dataDir);
    const radio = await tunedRadio(first, keys["1A-12"]!);
    const later = (await pair(first.origin, keys["1A-14"]!)).token;
    // The lock is held for 7 s: longer than the store waits for it (5 s).
    const { released } = await holdWriteLock(first, 7000);
    const raised = Date.now();
    radio.link.setEmergency(true);
    await sleep(300);
    // A radio connecting now has its token checked at once, not after the waiting write.
    const connecting = Date.now();
    const newcomer = openLink(first.origin, later);
    newcomer.link.tune("106900");
    await until(() => newcomer.calls("onTuned").length > 0, 3000, "the newcomer tuned while the lock is held");
    expect(Date.now() - connecting).toBeLessThan(1500);
    await until(() => lastEmergencyAnswer(radio) !== undefined, 12_000, "the emergency's answer");
    const answer = lastEmergencyAnswer(radio);
    const answeredAfter = Date.now() - raised;
    await released;
    await sleep(200);
    if (answer === "onEmergencyAck") {
      // Acknowledged only because it was kept, which the lock allowed only at its end.
      expect(answeredAfter).toBeGreaterThan(6500);
      expect(rows(first, "emergencies")).toBe(1);
    } else {
      expect(answer).toBe("onEmergencyDenied");
      expect(radio.calls("onEmergencyDenied").at(-1)).toEqual(["storage_busy"]);
      expect(rows(first, "emergencies")).toBe(0);
    }
    // After a restart the radio is told what it was told before.
    await first.kill();
    const second = await startServer({ dataDir: first.dataDir, port: first.port, args: ["--approve-limit", "100"] });
    await until(() => radio.calls("onTuned").length > 1, 15_000, "re-tune");
    await sleep(300);
    expect(lastEmergencyAnswer(radio)).toBe(answer);
    alive(second);
  }, 40_000);

  it("tells the end of an emergency and of a mute only once the store holds it", async () => {
    const server = await startServer({ args: ["--approve-limit", "100"] });
    const { keys } = await seedCommunity(server.dataDir);
    const radio = await tunedRadio(server, keys["1A-12"]!);
    const dispatch = await Dispatcher.connect(server.origin, keys.DISPATCH!);
    radio.link.setEmergency(true);
    await dispatch.request("mute", { callsign: "1A-12" }, "ok");
    await until(() => radio.calls("onEmergencyAck").length > 0 && radio.calls("onMuted").length > 0);
    expect(rows(server, "emergencies")).toBe(1);
    expect(rows(server, "mutes")).toBe(1);
    // The writes of the ends wait a moment for the lock; the server dies the moment the
    // radio hears of the first end.
    let killed = false;
    const kill = () => {
      if (killed) return;
      killed = true;
      server.process.kill("SIGKILL");
    };
    const { released } = await holdWriteLock(server, 1500);
    const ends = { emergency: false, mute: false };
    radio.log.length = 0;
    const watch = setInterval(() => {
      ends.emergency ||= radio.calls("onEmergencyEnd").length > 0;
      ends.mute ||= radio.calls("onUnmuted").length > 0;
      if (ends.emergency || ends.mute) kill();
    }, 1);
    radio.link.setEmergency(false);
    dispatch.send("unmute", { callsign: "1A-12" });
    await until(() => killed, 10_000, "an end told");
    clearInterval(watch);
    await server.kill();
    await released;
    // What the radio was told before the crash is what the store holds.
    if (ends.emergency) expect(rows(server, "emergencies")).toBe(0);
    if (ends.mute) expect(rows(server, "mutes")).toBe(0);
  }, 30_000);
});

describe("a reconnect storm", () => {
  it("lets 1,500 radios in at once without a read each, none refused as storage_busy", async () => {
    const server = await startServer({
      args: ["--max-per-address", "100000", "--max-unauthenticated-per-address", "100000"],
    });
    await seedCommunity(server.dataDir);
    // 1,500 devices of one unit, as the store keeps them: only their tokens' hashes.
    const tokens = Array.from({ length: 1500 }, (_, i) => `QVT-storm-${i}-${Math.random().toString(36).slice(2)}`);
    const hashes = execFileSync(
      "python3",
      ["-c", "import hashlib,sys\nfor t in sys.stdin.read().split():print(hashlib.blake2b(t.encode(),digest_size=32).hexdigest())"],
      { input: tokens.join("\n") },
    )
      .toString()
      .trim()
      .split("\n");
    const unit = execFileSync("sqlite3", [join(server.dataDir, "dispatch.db"), "SELECT id FROM units WHERE callsign = '1A-12';"]);
    const sql = hashes.map((h) => `INSERT INTO devices (unit_id, token_hash, created_at) VALUES (${Number(unit)}, '${h}', 0);`);
    execFileSync("sqlite3", [join(server.dataDir, "dispatch.db")], { input: `BEGIN;${sql.join("")}COMMIT;` });
    await sleep(1000); // the server's watch reads the new devices
    let inside = 0;
    let refused = 0;
    const started = Date.now();
    const sockets = tokens.map((token, i) => {
      const ws = new WebSocket(`${server.origin.replace("http", "ws")}/radio/ws?token=${encodeURIComponent(token)}`, {
        localAddress: `127.0.${30 + (i % 100)}.${1 + Math.floor(i / 100)}`,
      });
      let counted = false;
      ws.on("message", () => {
        if (!counted) inside++;
        counted = true;
      });
      ws.on("unexpected-response", () => refused++);
      ws.on("error", () => {});
      return ws;
    });
    try {
      await until(() => inside + refused === tokens.length, 25_000, "every radio let in or refused");
      expect(refused).toBe(0);
      expect(inside).toBe(tokens.length);
      expect(Date.now() - started).toBeLessThan(20_000);
    } finally {
      for (const ws of sockets) ws.terminate();
    }
    alive(server);
  }, 60_000);
});
