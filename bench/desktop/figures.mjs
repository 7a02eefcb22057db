// Prints the desktop host's figures; see run.sh.
import { Host, sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';
import { children, cpuSince, rssMiB, threadCpu } from './proc.mjs';

// QV_BENCH_SMOKE=1: one launch and one idle second, only to show that the bench runs.
const smoke = process.env.QV_BENCH_SMOKE === '1';
const LAUNCHES = smoke ? 1 : 5;
const IDLE_MS = smoke ? 1000 : 30000;
const launches = [];
for (let i = 0; i < LAUNCHES; i++) {
  const spawnedAt = Date.now();
  const host = await Host.start();
  const loadAt = await waitFor('the load event', () => host.eval(
    `(() => { const n = performance.getEntriesByType('navigation')[0]; return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`));
  launches.push(Math.round(loadAt - spawnedAt));
  if (i < LAUNCHES - 1) await host.stop();
  else {
    await sleep(smoke ? 500 : 3000);
    const pid = host.proc.pid;
    const web = children(pid, 'WebKitWebProcess');
    const threadsBefore = threadCpu(pid);
    const webBefore = web.map(threadCpu);
    await sleep(IDLE_MS);
    const hostCpu = (cpuSince(pid, threadsBefore) / (IDLE_MS * 1e6)) * 100;
    const webCpu = web.map((p, k) => (cpuSince(p, webBefore[k]) / (IDLE_MS * 1e6)) * 100);
    console.log(`idle CPU of the host process over ${IDLE_MS / 1000} s, overlay shown: ${hostCpu.toFixed(2)} % of one core (goal: under 1 %)`);
    for (const [thread, ns] of threadCpu(pid)) {
      const used = (ns - (threadsBefore.get(thread) ?? 0)) / (IDLE_MS * 1e3);
      if (used >= 0.05) console.log(`  thread ${thread}: ${used.toFixed(2)} ms per second`);
    }
    for (const c of webCpu) console.log(`idle CPU of the web process over the same ${IDLE_MS / 1000} s: ${c.toFixed(2)} % of one core`);
    console.log(`resident memory of the host process: ${rssMiB(pid)} MiB`);
    for (const p of web) console.log(`resident memory of the web process: ${rssMiB(p)} MiB`);
    for (const p of children(pid, 'WebKitNetworkProcess')) console.log(`resident memory of the network process: ${rssMiB(p)} MiB`);
    await host.stop();
  }
}
launches.sort((a, b) => a - b);
console.log(`launch to the page's load event: median ${launches[Math.floor(LAUNCHES / 2)]} ms of ${LAUNCHES} (${launches.join(', ')} ms)`);
