// Dispatch server figures with many idle radios on loopback: N connected, tuned, pinged radios
// (idle.c, each with its own device token) beside one talker at 50 frames a second to 100
// listeners (load.c). Prints the talker's frame delays over a run long enough for every idle
// radio to be pinged twice, so that the worst delay shows what pinging N radios costs the
// audio, and the time all N take to sign in again after the server restarts. The devices are
// paired once and kept in --data. Prints figures only.
//   node bench/server/idle.mjs BINARY LOAD IDLE [--radios 10000,19000] [--seconds 25]
//     [--settle-seconds 11] [--data DIR] [--server-cpus 0-3] [--load-cpus 4-7] [--io-threads N]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { pairDevices } from "./devices.mjs";
import { startBenchServer } from "./serve.mjs";

const args = process.argv.slice(2);
const [binary, loadBinary, idleBinary] = args;
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const sizes = option("--radios", "10000,19000").split(",").map(Number);
const seconds = Number(option("--seconds", "25"));
// Long enough for every idle radio to have been pinged in its own slot of the 10 s cycle.
const settleSeconds = Number(option("--settle-seconds", "11"));
const data = option("--data", "build/bench-server/idle-data");
const serverCpus = option("--server-cpus", "0-3");
const loadCpus = option("--load-cpus", "4-7");
const ioThreads = option("--io-threads", null);
const listeners = 100;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done) => {
    const s = createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => done(port));
    });
  });
}

const serve = (port) =>
  startBenchServer(binary, data, ["--approve-limit", "100000", "--codes-per-range", "1000000",
    ...(ioThreads ? ["--io-threads", ioThreads] : [])], { port, cpus: serverCpus });

/** Runs idle.c; `next(word)` resolves to the wall time of its next line starting with `word`. */
function idleRadios(port, file, count) {
  const child = spawn("taskset", ["-c", loadCpus, idleBinary, String(port), `@${file}`, String(count), "92600"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  const waiting = [];
  child.stdout.on("data", (c) => {
    out += c;
    for (const w of [...waiting]) {
      const m = new RegExp(`^${w.word} (\\d+)$`, "m").exec(out.slice(w.from));
      if (m) {
        waiting.splice(waiting.indexOf(w), 1);
        w.done(Number(m[1]));
      }
    }
  });
  child.next = (word) => new Promise((done) => waiting.push({ word, from: out.length, done }));
  return child;
}

function load(port, talkerPath, listenerFile, pid) {
  return JSON.parse(
    execFileSync("taskset", ["-c", loadCpus, loadBinary, String(port), `@${listenerFile}`, talkerPath, String(listeners), String(seconds), "4", String(pid)], {
      stdio: ["ignore", "pipe", "inherit"],
    }).toString(),
  );
}

async function main() {
  mkdirSync(data, { recursive: true });
  const tokensFile = join(data, "tokens");
  const needed = 1 + listeners + Math.max(...sizes);
  let paths = existsSync(tokensFile) ? readFileSync(tokensFile, "utf8").split("\n").filter(Boolean) : [];
  if (paths.length < needed) {
    const adm = (...a) => execFileSync(binary, ["admin", "--data", data, ...a]).toString();
    let added = null;
    if (!existsSync(join(data, "dispatch.db"))) {
      adm("--create", "community-add", "bench", "Bench");
      adm("channel-add", "bench", "106900", "TALK");
      adm("channel-add", "bench", "92600", "IDLE");
      added = adm("unit-add", "bench", "RADIO");
    }
    const key = /key: (\S+)/.exec(added ?? adm("unit-rekey", "bench", "RADIO"));
    const { server, port } = await serve(0);
    const started = Date.now();
    const tokens = await pairDevices(port, key[1], needed - paths.length);
    paths = paths.concat(tokens.map((t) => `/radio/ws?token=${encodeURIComponent(t)}`));
    writeFileSync(tokensFile, paths.join("\n") + "\n");
    console.log(`paired ${tokens.length} devices in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    server.kill("SIGTERM");
    await server.exited;
  }
  writeFileSync(join(data, "listeners"), paths.slice(1, 1 + listeners).join("\n") + "\n");
  writeFileSync(join(data, "idle"), paths.slice(1 + listeners).join("\n") + "\n");

  const rows = [];
  for (const n of sizes) {
    const port = await freePort();
    let { server } = await serve(port);
    const idle = idleRadios(port, join(data, "idle"), n);
    const ready = await idle.next("ready");
    await sleep(settleSeconds * 1000);
    const a = load(port, paths[0], join(data, "listeners"), server.pid);
    const loadAverage = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    const down = idle.next("down");
    const up = idle.next("up");
    const stopping = Date.now();
    server.kill("SIGTERM");
    await server.exited;
    const restarted = await serve(port);
    server = restarted.server;
    const back = await up;
    rows.push({ n, a, ready, down: await down, stopping, listening: restarted.listeningAt, back, loadAverage });
    idle.kill("SIGTERM");
    server.kill("SIGTERM");
    await server.exited;
    await sleep(1000);
  }
  console.log(
    `idle radios on loopback: one talker at 50 frames/s to ${listeners} listeners for ${seconds} s beside N idle, ` +
      `tuned, pinged radios; server on CPUs ${serverCpus}${ioThreads ? ` with --io-threads ${ioThreads}` : ""}, ` +
      `load generators on CPUs ${loadCpus}`,
  );
  console.log("      N  p50 ms  p99 ms  p99.9 ms  max ms   lost  CPU %  wait %  reconnect s  load average");
  for (const { n, a, back, listening, loadAverage } of rows) {
    console.log(
      [
        String(n).padStart(7),
        a.p50.toFixed(2).padStart(7),
        a.p99.toFixed(2).padStart(7),
        a.p999.toFixed(2).padStart(9),
        a.max.toFixed(2).padStart(7),
        String(a.lost).padStart(6),
        a.cpu.toFixed(1).padStart(6),
        a.wait.toFixed(1).padStart(7),
        ((back - listening) / 1000).toFixed(2).padStart(12),
        `  ${loadAverage}`,
      ].join(" "),
    );
  }
  console.log("goal: p99.9 under 20 ms at 19000; reconnect: from the restarted server listening to all N signed in");
}

await main();
