// Dispatch server figures on loopback: relay latency and server CPU for one talker at 50
// frames a second to N listeners, beside the same run against the fan-out floor (floor.c: one
// thread, one write per socket, no protocol), and resident memory per connected, pinged device.
// The relay under test is pinned to --server-cpus, this load generator to --load-cpus, and the
// generator's own CPU is printed so that a saturated generator shows. Prints figures only.
//   node bench/server/fanout.mjs BINARY FLOOR [--listeners 100,500,1000,2000] [--seconds 5]
//     [--idle 5000] [--workers 4] [--server-cpus 0] [--load-cpus 1-7]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { WebSocket } from "ws";

const now = () => performance.timeOrigin + performance.now(); // ms, the same clock in every thread

function openSockets(url, count, onFrame) {
  const sockets = [];
  let opened = 0;
  return new Promise((done, fail) => {
    const next = () => {
      if (sockets.length >= count) return;
      const ws = new WebSocket(url, { perMessageDeflate: false });
      sockets.push(ws);
      ws.on("open", () => {
        opened++;
        if (opened === count) done(sockets);
        else next();
      });
      ws.on("error", fail);
      ws.on("message", (data, binary) => {
        if (binary && onFrame) onFrame(data);
        else if (!binary && data.toString().includes('"tuned"')) ws.tuned = true;
      });
    };
    for (let i = 0; i < Math.min(64, count); i++) next();
  });
}

if (!isMainThread) {
  // A listener worker: its share of the sockets, all tuned to the channel; it records the
  // delay of every frame from the talker's send time carried in the packet.
  const { url, count } = workerData;
  let delays = [];
  const sockets = await openSockets(url, count, (data) => {
    const sent = data.readDoubleBE(5);
    delays.push(now() - sent);
  });
  for (const ws of sockets) ws.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
  parentPort.on("message", (m) => {
    if (m === "collect") {
      parentPort.postMessage(Float64Array.from(delays));
      delays = [];
    } else if (m === "close") {
      for (const ws of sockets) ws.terminate();
      parentPort.postMessage("closed");
    }
  });
  const waitTuned = () => (sockets.every((s) => s.tuned) ? parentPort.postMessage("ready") : setTimeout(waitTuned, 20));
  waitTuned();
} else {
  await main();
}

function cpuSeconds(pid, task = "") {
  const fields = readFileSync(`/proc/${pid}${task}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime in clock ticks
}

/** CPU seconds of each thread of this process (the listener workers are threads of it). */
function threadCpu() {
  const map = new Map();
  for (const tid of readdirSync(`/proc/${process.pid}/task`)) {
    try {
      map.set(tid, cpuSeconds(process.pid, `/task/${tid}`));
    } catch {
      // the thread ended meanwhile
    }
  }
  return map;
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

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

/** One run: n listeners on listenerUrl, the talker at 50 frames a second for `seconds`. */
async function measure({ talker, listenerUrl, pid }, n, seconds, workersWanted) {
  const workers = [];
  for (let w = 0; w < workersWanted; w++) {
    const share = Math.floor(n / workersWanted) + (w < n % workersWanted ? 1 : 0);
    const worker = new Worker(new URL(import.meta.url), { workerData: { url: listenerUrl, count: share } });
    await new Promise((done) => worker.once("message", done));
    workers.push(worker);
  }
  const frames = seconds * 50;
  let seq = 0;
  const cpuBefore = cpuSeconds(pid);
  const loadBefore = threadCpu();
  const started = now();
  await new Promise((done) => {
    const tick = () => {
      if (seq % 40 === 0) talker.send(JSON.stringify({ type: "tx_start", data: { emergency: false } }));
      const packet = Buffer.alloc(5 + 60);
      packet[0] = 1;
      packet.writeUInt32BE(seq, 1);
      packet.writeDoubleBE(now(), 5);
      talker.send(packet);
      seq++;
      if (seq >= frames) return done();
      setTimeout(tick, Math.max(0, started + seq * 20 - now()));
    };
    talker.send(JSON.stringify({ type: "tx_start", data: { emergency: false } }));
    setTimeout(tick, 50);
  });
  await sleep(300);
  const wall = (now() - started) / 1000;
  const cpu = ((cpuSeconds(pid) - cpuBefore) / wall) * 100;
  const loadAfter = threadCpu();
  let loadTotal = 0;
  let loadBusiest = 0;
  for (const [tid, after] of loadAfter) {
    const used = after - (loadBefore.get(tid) ?? 0);
    loadTotal += used;
    loadBusiest = Math.max(loadBusiest, used);
  }
  talker.send(JSON.stringify({ type: "tx_stop" }));
  const parts = await Promise.all(
    workers.map((w) => new Promise((done) => (w.once("message", done), w.postMessage("collect")))),
  );
  const all = Float64Array.from(parts.flatMap((p) => Array.from(p))).sort();
  await Promise.all(workers.map((w) => new Promise((done) => (w.once("message", done), w.postMessage("close")))));
  await Promise.all(workers.map((w) => w.terminate()));
  await sleep(500);
  return {
    rate: all.length / wall,
    p50: all.length ? percentile(all, 50) : NaN,
    p99: all.length ? percentile(all, 99) : NaN,
    max: all.length ? all[all.length - 1] : NaN,
    lost: frames * n - all.length,
    cpu,
    loadTotal: (loadTotal / wall) * 100,
    loadBusiest: (loadBusiest / wall) * 100,
  };
}

async function main() {
  const args = process.argv.slice(2);
  const [binary, floorBinary] = args;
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
  // This process and every thread it starts from now on (the listener workers) run on loadCpus.
  execFileSync("taskset", ["-a", "-pc", loadCpus, String(process.pid)], { stdio: "ignore" });
  // taskset execs the relay: the child's process id is the relay's own.
  const pinned = (bin, argv) => spawn("taskset", ["-c", serverCpus, bin, ...argv], { stdio: ["ignore", "ignore", "pipe"] });

  const data = mkdtempSync(join(tmpdir(), "qv-bench-"));
  const adm = (...a) => execFileSync(binary, ["admin", "--data", data, ...a]).toString();
  adm("community-add", "bench", "Bench");
  adm("channel-add", "bench", "106900", "BENCH");
  const talkerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "TALKER"))[1];
  const listenerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "LISTEN"))[1];
  const server = pinned(binary, ["serve", "--data", data, "--port", "0", "--approve-limit", "1000"]);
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
  const talkerUrl = `ws://127.0.0.1:${port}/radio/ws?token=${await pair(talkerKey)}`;
  const listenerUrl = `ws://127.0.0.1:${port}/radio/ws?token=${await pair(listenerKey)}`;

  const workersWanted = Number(option("--workers", "4"));
  if (idle > 0) {
    await sleep(500);
    const before = rssKiB(server.pid);
    const workers = [];
    for (let w = 0; w < workersWanted; w++) {
      const worker = new Worker(new URL(import.meta.url), { workerData: { url: listenerUrl, count: idle / workersWanted } });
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
      `load generator (${workersWanted} listener threads) on CPUs ${loadCpus}; load average ${load}`,
  );
  console.log("           ---------- dispatch server ----------  --------- floor ---------  server/floor  load generator");
  console.log("listeners  p50 ms  p99 ms  max ms   lost  CPU %   p50 ms  p99 ms   lost  CPU %   p50    p99   total %  busiest %");
  const [talker] = await openSockets(talkerUrl, 1);
  talker.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
  const [floorTalker] = await openSockets(`ws://127.0.0.1:${floorPort}/`, 1);
  const f = (x, w, d = 2) => x.toFixed(d).padStart(w);
  for (const n of counts) {
    const a = await measure({ talker, listenerUrl, pid: server.pid }, n, seconds, workersWanted);
    const b = await measure({ talker: floorTalker, listenerUrl: `ws://127.0.0.1:${floorPort}/`, pid: floor.pid }, n, seconds, workersWanted);
    console.log(
      [
        String(n).padStart(9),
        f(a.p50, 7),
        f(a.p99, 7),
        f(a.max, 7),
        String(a.lost).padStart(6),
        f(a.cpu, 6, 1),
        f(b.p50, 8),
        f(b.p99, 7),
        String(b.lost).padStart(6),
        f(b.cpu, 6, 1),
        f(a.p50 / b.p50, 6),
        f(a.p99 / b.p99, 6),
        f(Math.max(a.loadTotal, b.loadTotal), 9, 0),
        f(Math.max(a.loadBusiest, b.loadBusiest), 10, 0),
      ].join(" "),
    );
  }
  console.log("goal: server p99 under 5 ms at 1000 listeners and within 1.5 times the floor at every size;");
  console.log("a busiest load-generator thread near 100 % means the generator, not the relay, limits the figures");
  talker.terminate();
  floorTalker.terminate();

  stop();
  await Promise.all([server, floor].map((c) => (c.exitCode === null ? new Promise((done) => c.once("exit", done)) : null)));
  rmSync(data, { recursive: true, force: true });
}
