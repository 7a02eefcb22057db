// Prints the desktop host's figures; see run.sh.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { Host, sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';

// CPU time of each thread of a process, in nanoseconds (the scheduler's own account).
function threadCpu(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      out.set(`${tid} ${name}`, ns);
    } catch {
      // the thread ended
    }
  }
  return out;
}

// CPU used since `before` (a threadCpu reading) by the threads that were there then.
function cpuSince(pid, before) {
  let used = 0;
  for (const [thread, ns] of threadCpu(pid)) if (before.has(thread)) used += ns - before.get(thread);
  return used;
}

function rssMiB(pid) {
  const kb = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
  return (kb / 1024).toFixed(1);
}

function children(pid, name) {
  try {
    return execFileSync('pgrep', ['-P', String(pid), '-f', name], { encoding: 'utf8' }).trim().split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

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
