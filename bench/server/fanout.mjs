// Dispatch server figures on loopback: relay latency and server CPU for one talker at 50
// frames a second to N listeners, beside the same run against the fan-out floor (floor.c: one
// thread, one write per socket, no protocol), and resident memory per connected, pinged device.
// The talker and the listeners are the load generator (load.c, in C, its listeners spread over
// --workers threads); the relays are pinned to --server-cpus, the generator to --load-cpus, and
// the generator's own CPU is printed so that a saturated generator shows. --io-threads N is
// handed to the server. Prints figures only.
//   node bench/server/fanout.mjs BINARY FLOOR LOAD [--listeners 100,500,1000,2000] [--seconds 5]
//     [--idle 5000] [--workers 4] [--server-cpus 0] [--load-cpus 1-7] [--io-threads N]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { WebSocket } from "ws";
import { pairDevices } from "./devices.mjs";

function openSockets(urls) {
  const sockets = [];
  const count = urls.length;
  let opened = 0;
  return new Promise((done, fail) => {
    const next = () => {
      if (sockets.length >= count) return;
      const ws = new WebSocket(urls[sockets.length], { perMessageDeflate: false });
      sockets.push(ws);
      ws.on("open", () => {
        opened++;
        if (opened === count) done(sockets);
        else next();
      });
      ws.on("error", fail);
      ws.on("message", (data, binary) => {
        if (!binary && data.toString().includes('"tuned"')) ws.tuned = true;
      });
    };
    for (let i = 0; i < Math.min(64, count); i++) next();
  });
}

if (!isMainThread) {
  // An idle-capacity worker: its share of the sockets (a device token each), all tuned to the channel.
  const { urls } = workerData;
  const sockets = await openSockets(urls);
  for (const ws of sockets) ws.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
  parentPort.on("message", (m) => {
    if (m === "close") {
      for (const ws of sockets) ws.terminate();
      parentPort.postMessage("closed");
    }
  });
  const waitTuned = () => (sockets.every((s) => s.tuned) ? parentPort.postMessage("ready") : setTimeout(waitTuned, 20));
  waitTuned();
} else {
  await main();
}

/** Waits for "listening on ...:PORT" on a child's standard error. */
function portOf(child, pattern) {
  return new Promise((done, fail) => {
    let log = "";
    child.stderr.on("data", (c) => {
      log += c;
      const m = pattern.exec(log);
      if (m) done(Number(m[1]));
    });
    child.once("exit", (code) => fail(new Error(`exited with ${code} before listening: ${log}`)));
  });
}

function rssKiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith("VmRSS:"));
  return Number(line.split(/\s+/)[1]);
}

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

/** One run of the load generator (load.c): n listeners on listenerPath, the talker on
 * talkerPath at 50 frames a second for `seconds`. */
function measure(loadBinary, { port, listenerPath, talkerPath, pid }, n, seconds, threads) {
  return new Promise((done, fail) => {
    const child = spawn(loadBinary, [port, listenerPath, talkerPath, n, seconds, threads, pid].map(String), {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (c) => (out += c));
    child.once("exit", async (code) => {
      if (code !== 0) return fail(new Error(`the load generator exited with ${code}`));
      await sleep(500); // the relay forgets the listeners before the next run
      done(JSON.parse(out));
    });
  });
}

async function main() {
  const args = process.argv.slice(2);
  const [binary, floorBinary, loadBinary] = args;
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const counts = option("--listeners", "100,500,1000,2000").split(",").map(Number);
  const seconds = Number(option("--seconds", "5"));
  const idle = Number(option("--idle", "5000"));
  const cores = availableParallelism();
  const serverCpus = option("--server-cpus", "0");
  const loadCpus = option("--load-cpus", cores > 1 ? `1-${cores - 1}` : "0");
  // This process, every thread it starts from now on (the idle-capacity workers) and the load
  // generator it starts run on loadCpus.
  execFileSync("taskset", ["-a", "-pc", loadCpus, String(process.pid)], { stdio: "ignore" });
  // taskset execs the relay: the child's process id is the relay's own.
  const pinned = (bin, argv) => spawn("taskset", ["-c", serverCpus, bin, ...argv], { stdio: ["ignore", "ignore", "pipe"] });

  const data = mkdtempSync(join(tmpdir(), "qv-bench-"));
  const adm = (...a) => execFileSync(binary, ["admin", "--data", data, ...a]).toString();
  adm("--create", "community-add", "bench", "Bench");
  adm("channel-add", "bench", "106900", "BENCH");
  const talkerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "TALKER"))[1];
  const listenerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "LISTEN"))[1];
  // Every socket comes from loopback: the caps per address are lifted.
  const ioThreads = option("--io-threads", null);
  const server = pinned(binary, ["serve", "--data", data, "--port", "0", "--approve-limit", "1000",
    "--max-connections", "100000", "--max-per-address", "100000", "--max-unauthenticated-per-address", "100000",
    ...(ioThreads ? ["--io-threads", ioThreads] : [])]);
  const floor = pinned(floorBinary, []);
  // An interrupted run must not leave the relays behind.
  const stop = () => {
    for (const child of [server, floor]) if (child.exitCode === null) child.kill("SIGTERM");
  };
  process.on("exit", stop);
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
  const port = await portOf(server, /listening on http:\/\/127\.0\.0\.1:(\d+)/);
  const floorPort = await portOf(floor, /listening on 127\.0\.0\.1:(\d+)/);
  const origin = `http://127.0.0.1:${port}`;
  const pair = async (key) => {
    const { code } = await (await fetch(`${origin}/api/radio/pair/start`, { method: "POST" })).json();
    await fetch(`${origin}/radio/pair`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ code, key }).toString(),
    });
    return (await (await fetch(`${origin}/api/radio/pair/poll?code=${code}`)).json()).token;
  };
  const talkerPath = `/radio/ws?token=${await pair(talkerKey)}`;
  // A device holds one radio session: every listener and idle device is paired on its own.
  const listenerPaths = (await pairDevices(port, listenerKey, Math.max(idle, ...counts))).map(
    (token) => `/radio/ws?token=${encodeURIComponent(token)}`,
  );
  const listenerFile = join(data, "listeners");
  writeFileSync(listenerFile, listenerPaths.join("\n") + "\n");
  const listenerPath = `@${listenerFile}`;

  const workersWanted = Number(option("--workers", "4"));
  if (idle > 0) {
    await sleep(500);
    const before = rssKiB(server.pid);
    const workers = [];
    for (let w = 0; w < workersWanted; w++) {
      const share = idle / workersWanted;
      const urls = listenerPaths.slice(w * share, (w + 1) * share).map((path) => `ws://127.0.0.1:${port}${path}`);
      const worker = new Worker(new URL(import.meta.url), { workerData: { urls } });
      await new Promise((done) => worker.once("message", done));
      workers.push(worker);
    }
    await sleep(11_000); // every device has been pinged at least once more
    const after = rssKiB(server.pid);
    console.log(
      `idle capacity: ${idle} connected, tuned and pinged devices: server resident ${(before / 1024).toFixed(1)} MiB -> ` +
        `${(after / 1024).toFixed(1)} MiB, ${(((after - before) * 1024) / idle / 1024).toFixed(1)} KiB per device`,
    );
    await Promise.all(workers.map((w) => new Promise((done) => (w.once("message", done), w.postMessage("close")))));
    await Promise.all(workers.map((w) => w.terminate()));
  }
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(
    `fan-out on loopback: one talker, 50 frames/s, ${seconds} s per run; relays on CPU ${serverCpus}, ` +
      `${ioThreads ? `server with --io-threads ${ioThreads}, ` : ""}load generator (talker and ${workersWanted} ` +
      `listener threads) on CPUs ${loadCpus}; load average ${load}`,
  );
  console.log("           -------------- dispatch server --------------  ------------ floor -------------  server/floor  load generator");
  console.log("listeners  p50 ms  p99 ms  max ms   lost  CPU %  wait %   p50 ms  p99 ms   lost  CPU %  wait %   p50    p99   total %  busiest %");
  const f = (x, w, d = 2) => x.toFixed(d).padStart(w);
  for (const n of counts) {
    const a = await measure(loadBinary, { port, listenerPath, talkerPath, pid: server.pid }, n, seconds, workersWanted);
    const b = await measure(loadBinary, { port: floorPort, listenerPath: "/", talkerPath: "/", pid: floor.pid }, n, seconds, workersWanted);
    console.log(
      [
        String(n).padStart(9),
        f(a.p50, 7),
        f(a.p99, 7),
        f(a.max, 7),
        String(a.lost).padStart(6),
        f(a.cpu, 6, 1),
        f(a.wait, 7, 1),
        f(b.p50, 8),
        f(b.p99, 7),
        String(b.lost).padStart(6),
        f(b.cpu, 6, 1),
        f(b.wait, 7, 1),
        f(a.p50 / b.p50, 6),
        f(a.p99 / b.p99, 6),
        f(Math.max(a.loadTotal, b.loadTotal), 9, 0),
        f(Math.max(a.loadBusiest, b.loadBusiest), 10, 0),
      ].join(" "),
    );
  }
  console.log("goal: server p99 under 5 ms at 1000 listeners and within 1.5 times the floor at every size;");
  console.log("a busiest load-generator thread near 100 % means the generator, not the relay, limits the figures;");
  console.log("wait %: how long the relay's threads waited for a CPU while runnable (other load on its CPUs)");

  stop();
  await Promise.all([server, floor].map((c) => (c.exitCode === null ? new Promise((done) => c.once("exit", done)) : null)));
  rmSync(data, { recursive: true, force: true });
}
