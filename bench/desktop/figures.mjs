// Prints the desktop host's figures; see run.sh.
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { Host, sleep, waitFor } from '../../e2e/desktop/lib/host.mjs';

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime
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
  launches.push(loadAt - spawnedAt);
  if (i < 4) await host.stop();
  else {
    await sleep(3000);
    const pid = host.proc.pid;
    const web = children(pid, 'WebKitWebProcess');
    const before = cpuTicks(pid);
    const webBefore = web.map(cpuTicks);
    await sleep(30000);
    const hostCpu = ((cpuTicks(pid) - before) / TICKS / 30) * 100;
    const webCpu = web.map((p, k) => ((cpuTicks(p) - webBefore[k]) / TICKS / 30) * 100);
    console.log(`idle CPU of the host process over 30 s, overlay shown: ${hostCpu.toFixed(2)} % of one core (goal: under 1 %)`);
    for (const c of webCpu) console.log(`idle CPU of the web process over the same 30 s: ${c.toFixed(2)} % of one core`);
    console.log(`resident memory of the host process: ${rssMiB(pid)} MiB`);
    for (const p of web) console.log(`resident memory of the web process: ${rssMiB(p)} MiB`);
    for (const p of children(pid, 'WebKitNetworkProcess')) console.log(`resident memory of the network process: ${rssMiB(p)} MiB`);
    await host.stop();
  }
}
launches.sort((a, b) => a - b);
console.log(`launch to the page's load event: median ${launches[2]} ms of 5 (${launches.join(', ')} ms)`);
