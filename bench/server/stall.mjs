// Audio gaps on loopback while the store is slow: one talker at 50 frames a second, one
// listener measuring the gaps between frames, and N further radios connected on another
// channel (a paired device each: a device holds one radio session). Three phases: quiet, another process holding the
// database's write lock for 8 s while a pairing claim waits on it, and ten unit re-keys by
// the admin command. Prints figures only; nothing here passes or fails.
//   node bench/server/stall.mjs BINARY [--radios 5000] [--quiet-seconds 5] [--lock-seconds 8] [--rekeys 10]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { WebSocket } from "ws";
import { call, pairDevices, pairFrom } from "./devices.mjs";
import { startBenchServer } from "./serve.mjs";

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function pairOne(port, key, i) {
  return pairFrom(port, key, `127.10.${i}.1`); // a range of its own: the pairing limits count per /24 too
}

function gapsDuring(frames, from, to) {
  const inside = frames.filter((t) => t >= from && t <= to);
  let max = 0;
  for (let i = 1; i < inside.length; i++) max = Math.max(max, inside[i] - inside[i - 1]);
  return { frames: inside.length, max };
}

async function main() {
  const args = process.argv.slice(2);
  const binary = args[0];
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return Number(i >= 0 ? args[i + 1] : fallback);
  };
  const radios = option("--radios", 5000);
  const quietSeconds = option("--quiet-seconds", 5);
  const lockSeconds = option("--lock-seconds", 8);
  const rekeyCount = option("--rekeys", 10);
  const data = mkdtempSync(join(tmpdir(), "qv-stall-"));
  const adm = (...a) => execFileSync(binary, ["admin", "--data", data, ...a]).toString();
  adm("--create", "community-add", "bench", "Bench");
  adm("channel-add", "bench", "106900", "TALK");
  adm("channel-add", "bench", "92600", "IDLE");
  const key = (unit) => /key: (\S+)/.exec(adm("unit-add", "bench", unit))[1];
  const talkerKey = key("TALKER");
  const listenerKey = key("LISTEN");
  const radioKey = key("RADIO");
  const { server, port } = await startBenchServer(binary, data, ["--approve-limit", "100000"]);
  const stopServer = () => server.exitCode === null && server.kill("SIGTERM");
  const ws = (token) => new WebSocket(`ws://127.0.0.1:${port}/radio/ws?token=${token}`, { perMessageDeflate: false });
  const opened = (socket) => new Promise((done, fail) => { socket.once("open", done); socket.once("error", fail); });

  const tokens = await pairDevices(port, radioKey, radios);
  const idle = [];
  for (let n = 0; n < tokens.length; n += 100) {
    const batch = tokens.slice(n, n + 100).map(ws);
    await Promise.all(batch.map(opened));
    for (const s of batch) s.send(JSON.stringify({ type: "tune", data: { freq: "92600" } }));
    idle.push(...batch);
  }
  console.error(`${idle.length} radios connected`);
  const talkerToken = await pairOne(port, talkerKey, 101);
  const listenerToken = await pairOne(port, listenerKey, 102);
  const [talker, listener] = [ws(talkerToken), ws(listenerToken)];
  await Promise.all([opened(talker), opened(listener)]);
  const frames = [];
  listener.on("message", (d, binary) => binary && frames.push(performance.now()));
  let granted = false;
  talker.on("message", (d, binary) => !binary && d.toString().includes('"tx_granted"') && (granted = true));
  for (const s of [talker, listener]) s.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
  // Asks for the floor until the tune has gone through and the floor is granted.
  while (!granted) {
    await sleep(500);
    talker.send(JSON.stringify({ type: "tx_start", data: { emergency: false } }));
  }
  let seq = 0;
  const packet = Buffer.alloc(60, 7);
  const frame = () => {
    const header = Buffer.alloc(5);
    header.writeUInt8(1, 0);
    header.writeUInt32BE(seq++, 1);
    return Buffer.concat([header, packet]);
  };
  const sender = setInterval(() => talker.send(frame()), 20);

  await sleep(1000);
  const quiet = [performance.now()];
  await sleep(quietSeconds * 1000);
  quiet.push(performance.now());

  // A claim that must write, while another process holds the write lock.
  const from = "127.11.0.1";
  const { code } = JSON.parse((await call(port, "POST", "/api/radio/pair/start", from)).text);
  await call(port, "POST", "/radio/pair", from, new URLSearchParams({ code, key: radioKey }).toString());
  const holder = spawn("sqlite3", [join(data, "dispatch.db")], { stdio: ["pipe", "pipe", "inherit"] });
  let out = "";
  holder.stdout.on("data", (c) => (out += c));
  holder.stdin.write("BEGIN IMMEDIATE;\n.print locked\n");
  while (!out.includes("locked")) await sleep(10);
  const locked = [performance.now()];
  const claimStarted = performance.now();
  const claim = call(port, "GET", `/api/radio/pair/poll?code=${code}`, from).then((r) => ({ ...r, ms: performance.now() - claimStarted }));
  await sleep(lockSeconds * 1000);
  holder.stdin.end("COMMIT;\n.quit\n");
  locked.push(performance.now());
  const claimed = await claim;
  await sleep(1000);

  const rekeys = [performance.now()];
  for (let r = 0; r < rekeyCount; r++) {
    adm("unit-rekey", "bench", "RADIO");
    await sleep(600);
  }
  await sleep(1000);
  rekeys.push(performance.now());
  clearInterval(sender);

  const show = (name, [from, to]) => {
    const g = gapsDuring(frames, from, to);
    console.log(`${name}: ${g.frames} frames heard, largest gap ${g.max.toFixed(0)} ms (frames sent every 20 ms)`);
  };
  console.log(`audio gaps with ${radios} further radios connected:`);
  show(`  quiet, ${quietSeconds} s`, quiet);
  show(`  write lock held by another process, ${lockSeconds} s`, locked);
  console.log(`  the pairing claim during the lock answered ${claimed.status} ${claimed.text.trim()} after ${claimed.ms.toFixed(0)} ms`);
  show(`  ${rekeyCount} unit re-keys by the admin command`, rekeys);
  for (const s of [talker, listener, ...idle]) s.terminate();
  stopServer();
  rmSync(data, { recursive: true, force: true });
}

await main();
