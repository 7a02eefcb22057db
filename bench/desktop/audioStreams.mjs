// What runs audio in a web process: its Web Audio rendering threads (WebKit names them
// "webaudioSrc…") and the session's PulseAudio playback and record streams that process holds,
// each with whether it is corked (held still, nothing flowing).
import { readFileSync, readdirSync } from 'node:fs';
import { x } from '../../e2e/desktop/lib/host.mjs';

/** Names of the process's threads that render Web Audio, with how many of each. */
function webAudioThreads(pid) {
  const counts = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      if (/^webaudio/i.test(name)) counts.set(name, (counts.get(name) ?? 0) + 1);
    } catch {
      // the thread ended
    }
  }
  return [...counts].map(([name, n]) => `${n} ${name}`).join(', ') || 'none';
}

// One kind of stream ("sink-inputs" or "source-outputs") from pactl's long listing: each as
// its media name, corked or running, and its buffer and device latency; a stream of another process than
// `pid` is named by its process.
function streams(kind, pid) {
  const found = [];
  for (const block of x('pactl', ['list', kind]).split(/\n(?=\S)/)) {
    const owner = /application\.process\.id = "(\d+)"/.exec(block)?.[1];
    if (!owner) continue;
    const other = Number(owner) === pid ? '' : ` (process ${owner} ${/application\.process\.binary = "([^"]*)"/.exec(block)?.[1] ?? ''})`;
    const media = /media\.name = "([^"]*)"/.exec(block)?.[1] ?? '?';
    const corked = /Corked: yes/.test(block) ? 'corked' : 'running';
    const usec = (what) => Math.round(Number(new RegExp(`${what} Latency: (\\d+) usec`).exec(block)?.[1] ?? NaN) / 1000);
    found.push(`"${media}"${other} ${corked}, buffer ${usec('Buffer')} ms + device ${usec('(?:Sink|Source)')} ms`);
  }
  return found.length ? found.join('; ') : 'none';
}

/** One line telling what renders and streams audio in web process `pid` now. */
export function audioStreams(pid) {
  return `Web Audio threads: ${webAudioThreads(pid)}; playback streams: ${streams('sink-inputs', pid)}; ` +
    `record streams: ${streams('source-outputs', pid)}`;
}
