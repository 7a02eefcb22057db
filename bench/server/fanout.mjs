// Dispatch server figures on loopback: relay latency and server CPU for one talker at 50
// frames a second to N listeners, and resident memory per connected, pinged device.
// Prints figures only; nothing here passes or fails.
//   node bench/server/fanout.mjs BINARY [--listeners 100,500,1000,2000] [--seconds 5] [--idle 5000]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { WebSocket } from "ws";
import { startBenchServer } from "./serve.mjs";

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

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime in clock ticks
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

async function main() {
  const args = process.argv.slice(2);
  const binary = args[0];
  const option = (name, fallback) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : fallback;
  };
  const counts = option("--listeners", "100,500,1000,2000").split(",").map(Number);
  const seconds = Number(option("--seconds", "5"));
  const idle = Number(option("--idle", "5000"));

  const data = mkdtempSync(join(tmpdir(), "qv-bench-"));
  const adm = (...a) => execFileSync(binary, ["admin", "--data", data, ...a]).toString();
  adm("--create", "community-add", "bench", "Bench");
  adm("channel-add", "bench", "106900", "BENCH");
  const talkerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "TALKER"))[1];
  const listenerKey = /key: (\S+)/.exec(adm("unit-add", "bench", "LISTEN"))[1];
  const { server, port } = await startBenchServer(binary, data, ["--approve-limit", "1000"]);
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
  console.log(`dispatch server fan-out on loopback: one talker, 50 frames/s, ${seconds} s per run`);
  console.log("listeners  frames/s out  p50 ms  p99 ms  max ms  lost  server CPU (% of one core)");
  const [talker] = await openSockets(talkerUrl, 1);
  talker.send(JSON.stringify({ type: "tune", data: { freq: "106900" } }));
  for (const n of counts) {
    const workers = [];
    for (let w = 0; w < workersWanted; w++) {
      const share = Math.floor(n / workersWanted) + (w < n % workersWanted ? 1 : 0);
      const worker = new Worker(new URL(import.meta.url), { workerData: { url: listenerUrl, count: share } });
      await new Promise((done) => worker.once("message", done));
      workers.push(worker);
    }
    const frames = seconds * 50;
    let seq = 0;
    const cpuBefore = cpuSeconds(server.pid);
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
    const cpu = ((cpuSeconds(server.pid) - cpuBefore) / wall) * 100;
    talker.send(JSON.stringify({ type: "tx_stop" }));
    const parts = await Promise.all(
      workers.map((w) => new Promise((done) => (w.once("message", done), w.postMessage("collect")))),
    );
    const all = Float64Array.from(parts.flatMap((p) => Array.from(p))).sort();
    const expected = frames * n;
    console.log(
      [
        String(n).padStart(9),
        String(Math.round((all.length / wall) | 0)).padStart(13),
        percentile(all, 50).toFixed(2).padStart(7),
        percentile(all, 99).toFixed(2).padStart(7),
        all[all.length - 1].toFixed(2).padStart(7),
        String(expected - all.length).padStart(5),
        cpu.toFixed(1).padStart(6),
      ].join(" "),
    );
    await Promise.all(workers.map((w) => new Promise((done) => (w.once("message", done), w.postMessage("close")))));
    await Promise.all(workers.map((w) => w.terminate()));
    await sleep(500);
  }
  talker.terminate();

  server.kill("SIGTERM");
  await new Promise((done) => server.once("exit", done));
  rmSync(data, { recursive: true, force: true });
}
