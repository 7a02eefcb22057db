// Prints the desktop host's figures; see run.sh.
import { Host, sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';
import { children, cpuSince, rssMiB, threadCpu } from './proc.mjs';

const launches = [];
for (let i = 0; i < 5; i++) {
  const spawnedAt = Date.now();
  const host = await Host.start();
  const loadAt = await waitFor('the load event', () => host.eval(
    `(() => { const n = performance.getEntriesByType('navigation')[0]; return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`));
  launches.push(Math.round(loadAt - spawnedAt));
  if (i < 4) await host.stop();
  else {
    await sleep(3000);
    const pid = host.proc.pid;
    const web = children(pid, 'WebKitWebProcess');
    const threadsBefore = threadCpu(pid);
    const webBefore = web.map(threadCpu);
    await sleep(30000);
    const hostCpu = (cpuSince(pid, threadsBefore) / 30e9) * 100;
    const webCpu = web.map((p, k) => (cpuSince(p, webBefore[k]) / 30e9) * 100);
    console.log(`idle CPU of the host process over 30 s, overlay shown: ${hostCpu.toFixed(2)} % of one core (goal: under 1 %)`);
    for (const [thread, ns] of threadCpu(pid)) {
      const used = (ns - (threadsBefore.get(thread) ?? 0)) / 30e6;
      if (used >= 0.05) console.log(`  thread ${thread}: ${used.toFixed(2)} ms per second`);
    }
    for (const c of webCpu) console.log(`idle CPU of the web process over the same 30 s: ${c.toFixed(2)} % of one core`);
    console.log(`resident memory of the host process: ${rssMiB(pid)} MiB`);
    for (const p of web) console.log(`resident memory of the web process: ${rssMiB(p)} MiB`);
    for (const p of children(pid, 'WebKitNetworkProcess')) console.log(`resident memory of the network process: ${rssMiB(p)} MiB`);
    await host.stop();
  }
}
launches.sort((a, b) => a - b);
console.log(`launch to the page's load event: median ${launches[2]} ms of 5 (${launches.join(', ')} ms)`);
