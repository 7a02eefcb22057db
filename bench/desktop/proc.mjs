// What /proc tells about a process: CPU time per thread, resident memory and its parts, children.
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

// CPU time of each thread of a process, in nanoseconds (the scheduler's own account).
export function threadCpu(pid) {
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
export function cpuSince(pid, before) {
  let used = 0;
  for (const [thread, ns] of threadCpu(pid)) if (before.has(thread)) used += ns - before.get(thread);
  return used;
}

// What a process used over `ms`, by the scheduler's account of its threads (those that start
// meanwhile count from their start, those that end are lost): percent of one core, and each
// thread's milliseconds per second, most first.
export async function cpuUse(pid, ms) {
  const start = threadCpu(pid);
  const began = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const spent = performance.now() - began;
  const threads = [...threadCpu(pid)].map(([thread, ns]) => [thread.replace(/^\d+ /, ''), (ns - (start.get(thread) ?? 0)) / 1e3 / spent]);
  threads.sort((x, y) => y[1] - x[1]);
  return { percent: threads.reduce((sum, [, msPerS]) => sum + msPerS, 0) / 10, threads };
}

export function rssKiB(pid) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
}

export function rssMiB(pid) {
  return (rssKiB(pid) / 1024).toFixed(1);
}

/** The child processes of `pid` whose command line holds `name`, from /proc. */
export function children(pid, name) {
  const found = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      for (const child of readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').split(' ').filter(Boolean)) {
        try {
          if (readFileSync(`/proc/${child}/cmdline`, 'utf8').includes(name)) found.push(Number(child));
        } catch {
          // the child ended
        }
      }
    }
  } catch {
    // the process ended
  }
  return found;
}

// Which part of a process a mapping's resident pages belong to, by what is mapped.
const PARTS = [
  ['WebKit and JavaScriptCore code', /libwebkit|libjavascriptcore/],
  ['GStreamer and PulseAudio code', /gstreamer|libgst|pulse|libsndfile|libmpg123|libasound/],
  ['GTK, GLib and graphics code', /libgtk|libgdk|libglib|libgio|libgobject|libcairo|libpango|libharfbuzz|libfreetype|libfontconfig|libpixman|libepoxy|libGL|libEGL|libgbm|libdrm|libmesa|dri|libX|libxcb|libwayland|libatk|libicu/],
  ['other code and data files', /\//],
];

/**
 * Resident memory of a process in parts (KiB): the code and data files it maps, by library
 * group, and its anonymous memory (heaps, JavaScript and WebAssembly memories, buffers), with
 * reservations of 1 GiB or more (WebAssembly memories and the engine's caged heaps) apart;
 * and the resident memory of each file mapped.
 */
export function memoryParts(pid) {
  const parts = new Map();
  const files = new Map();
  const add = (name, kb) => parts.set(name, (parts.get(name) ?? 0) + kb);
  let name = null;
  let file = null;
  let big = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      const path = head[3];
      big = size >= 1024 * 1024;
      name = !path || path.startsWith('[') || path.startsWith('/memfd:') || path.startsWith('/dev/')
        ? (path === '[heap]' ? 'anonymous: malloc heap' : big ? 'anonymous: reservations of 1 GiB or more' : 'anonymous: other')
        : PARTS.find(([, re]) => re.test(path))[0];
      file = path.startsWith('/') && !path.startsWith('/memfd:') && !path.startsWith('/dev/') ? path : null;
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && name) {
      add(name, Number(rss[1]));
      if (file) files.set(file, (files.get(file) ?? 0) + Number(rss[1]));
    }
  }
  return { parts, files };
}

/** Pins every thread of `pid` and of its child processes to `cores` (taskset's list form). */
export function pinTree(pid, cores) {
  for (const p of [pid, ...children(pid, '')]) execFileSync('taskset', ['-a', '-p', '-c', cores, String(p)], { stdio: 'ignore' });
}
