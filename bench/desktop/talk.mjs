// What a listener hears of a talker, against what its microphone said: the overlay (its talk key
// pressed and released by xdotool), and a web-mode radio in a second Chromium (its talk button
// held with the mouse), each talk to a web-mode radio in Chromium through the local dispatch
// server; the microphone (the desktop session's PulseAudio source, which both talkers take in)
// speaks a voice that never repeats itself and is recorded itself, so each end heard is placed
// in time. Per condition (warm: 2 s after the last transmission; after
// 12 s and 60 s asleep; idle, and with two busy loops on the overlay's cores) the median,
// minimum and maximum of: where the start heard was said (ms after the press), where the end
// heard was said (ms after the release), the longest gap heard, the delay's drift over the
// transmission (the end's delay less the start's), and press to first sound; and how many
// transmissions were lost (nothing heard) or cut (heard shorter than held by over 200 ms).
// Then each station's share of the delay, the gaps and the drift, from per-frame stamps (see
// frameShares.mjs): taken in the talking and the listening page, from DevTools in Chromium, and
// from a packet capture of the server's port on loopback (tcpdump; left out without it).
//   QV_BENCH_TALKS (10), QV_BENCH_HOLD_MS (4000), QV_BENCH_CONDITIONS (warm,12,60 × idle,busy),
//   QV_BENCH_TALKERS (overlay,web), QV_BENCH_RADIO_CORES (the cores the talker and the busy loops
//   are pinned to, "6,7"), QV_BENCH_STAMPS (0: no stamps, to measure without what they cost),
//   QV_BENCH_DUMP (a file: each condition's transmissions, their raw stamps included, appended as
//   a line of JSON, to look into what the report sums up).
import { spawn } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { sleep, waitFor, x } from '../../e2e/desktop/lib/host.mjs';
import { keyboard } from '../../e2e/desktop/lib/keyboard.mjs';
import { lcd, openWebListener, pairOverlay, startOverlay, startRunServer } from '../../e2e/desktop/lib/pairing.mjs';
import { startVoiceMicrophone } from '../../e2e/desktop/lib/voiceMicrophone.mjs';
import { launchBrowser } from '../../e2e/browser/support/browser.mjs';
import { children } from './proc.mjs';
import { stampPage, takeStamps } from './pageStamps.mjs';
import { watchEngineFrames } from './engineFrames.mjs';
import { captureLoopback } from './loopbackCapture.mjs';
import { followFrames, sharesReport, STATIONS } from './frameShares.mjs';

const SMOKE = process.env.QV_BENCH_SMOKE === '1';
const TALKS = Number(process.env.QV_BENCH_TALKS ?? (SMOKE ? 1 : 10));
const HOLD_MS = Number(process.env.QV_BENCH_HOLD_MS ?? (SMOKE ? 1500 : 4000));
const CORES = process.env.QV_BENCH_RADIO_CORES ?? '6,7';
const CONDITIONS = (process.env.QV_BENCH_CONDITIONS ?? (SMOKE ? 'warm/idle' : 'warm/idle,12/idle,60/idle,warm/busy,12/busy,60/busy'))
  .split(',')
  .map((c) => {
    const [rest, load] = c.split('/');
    return { name: c, restMs: rest === 'warm' ? 2000 : Number(rest) * 1000, busy: load === 'busy' };
  });
const TALKERS = (process.env.QV_BENCH_TALKERS ?? (SMOKE ? 'overlay' : 'overlay,web')).split(',');
const QUIET = 1e-3;
const STAMPS = process.env.QV_BENCH_STAMPS !== '0';
// The goals a heard gap and drift are held to, idle: transmissions past them are shown hop by hop.
const GAP_MS = 60;
const DRIFT_MS = 40;

// The voice must outlast the run: each hold with its rest and some 12 s after it (the talker on
// the air, the listener done hearing, the ends placed, the stamps taken: a loaded run of 60 s rests
// outran 8 s).
const total = TALKERS.length * CONDITIONS.reduce((ms, c) => ms + TALKS * (c.restMs + HOLD_MS + 12000), 0);
const mic = await startVoiceMicrophone(Math.ceil((total + 90_000) / 1000));
const server = await startRunServer();
const capture = STAMPS ? await captureLoopback(Number(new URL(server.origin).port)).catch((error) => {
  console.log(`no packet capture (${error.message.split('\n')[0]}): the stamps leave loopback out`);
  return null;
}) : null;
const { host, code } = await startOverlay(server);
const keys = keyboard();
let browser;
let talkerBrowser;
const loops = [];
// A process and all its descendants.
const tree = (pid) => [pid, ...children(pid, '').flatMap(tree)];
const pin = (pids, cores = CORES) => {
  for (const pid of pids) {
    try {
      x('taskset', ['-a', '-p', '-c', cores, String(pid)]);
    } catch {
      // the process ended
    }
  }
};
const ALL_CORES = `0-${cpus().length - 1}`;
// A browser, and the processes it started.
const launchOwn = async (options) => {
  const before = new Set(children(process.pid, ''));
  const launched = await launchBrowser(options);
  return { launched, own: children(process.pid, '').filter((pid) => !before.has(pid)) };
};
let records = null;
try {
  await pairOverlay(server, host, code);
  const listening = await launchOwn({ extraArgs: ['--ignore-certificate-errors'] });
  browser = listening.launched;
  const web = await openWebListener(server, browser);
  if (STAMPS) {
    await web.page.evaluate(stampPage, 'listener');
    web.engine = await watchEngineFrames(web.page);
    web.tree = () => listening.own.flatMap(tree);
  }
  const overlay = {
    name: 'the overlay',
    pids: () => [host.proc.pid, ...children(host.proc.pid, 'WebKitWebProcess')],
    tree: () => tree(host.proc.pid),
    stamps: (from) => host.eval(`(${takeStamps})('__qvTalkStamps', ${from})`),
    // Each resolves to the moment the key event left.
    down: () => keys.down('t'),
    up: () => keys.up('t'),
    lcd: () => lcd(host),
  };
  const talkers = [];
  if (TALKERS.includes('overlay')) talkers.push(overlay);
  if (TALKERS.includes('web')) {
    // The talker's Chromium takes its microphone from the session's PulseAudio server.
    const talking = await launchOwn({ extraArgs: ['--ignore-certificate-errors'], env: {} });
    talkerBrowser = talking.launched;
    const own = talking.own;
    const radio = await openWebListener(server, talkerBrowser);
    const engine = STAMPS ? await watchEngineFrames(radio.page) : null;
    talkers.push({
      name: 'a web-mode radio in Chromium',
      pids: () => own.flatMap(tree),
      tree: () => own.flatMap(tree),
      page: radio.page,
      stamps: (from) => radio.page.evaluate(`(${takeStamps})('__qvTalkStamps', ${from})`),
      engine,
      // The mouse is on the talk button before the press is timed: finding the button and
      // moving there take 20 to 100 ms that would count as the press's delay.
      ready: () => radio.pointAt('Push to talk'),
      down: () => radio.down(),
      up: () => radio.up(),
      lcd: () => radio.lcd(),
      heardIn: (from, to) => radio.heard(from, to, 'in'),
    });
  }
  if (STAMPS) {
    await host.eval(`(${stampPage})('talker')`);
    if (talkerBrowser) await talkers.at(-1).page.evaluate(stampPage, 'talker');
  }

  const results = [];
  for (const talker of talkers) {
    for (const condition of CONDITIONS) {
      while (loops.length) loops.pop().kill();
      // The talker alone on the radio's cores (again each time: an engine may start processes
      // as it goes).
      for (const other of talkers) if (other !== talker) pin(other.pids(), ALL_CORES);
      pin(talker.pids());
      if (condition.busy) {
        for (const core of CORES.split(',')) loops.push(spawn('taskset', ['-c', core, 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }));
      }
      // The client ends of the connections to the server that the talker and the listener hold.
      const owners = capture ? capture.owners() : new Map();
      const portsOf = (pids) => [...owners].filter(([, pid]) => pids.includes(pid)).map(([port]) => port);
      const ports = STAMPS ? { talker: portsOf(talker.tree()), listener: portsOf(web.tree()) } : null;
      const talks = [];
      for (let i = 0; i < TALKS; i++) {
        await sleep(condition.restMs);
        talks.push({ ...(await talk(talker, web)), ports });
      }
      results.push({ talker, condition, talks });
      if (process.env.QV_BENCH_DUMP) appendFileSync(process.env.QV_BENCH_DUMP, `${JSON.stringify({ condition: condition.name, talks: talks.map(({ ports, ...t }) => t) })}\n`);
      if (process.env.QV_BENCH_DETAIL) console.log(talker.name, condition.name, JSON.stringify(talks.map(({ stamps, ports, ...figures }) => figures)));
    }
  }
  while (loops.length) loops.pop().kill();
  records = capture ? await capture.stop() : null;

  const stat = (values) => {
    const v = values.filter((n) => typeof n === 'number' && Number.isFinite(n)).sort((a, b) => a - b);
    return v.length ? `${v[Math.floor(v.length / 2)].toFixed(0)} (${v[0].toFixed(0)}..${v.at(-1).toFixed(0)})` : '-';
  };
  console.log(`talkers heard by a web-mode radio in Chromium, ${TALKS} transmissions of ${HOLD_MS / 1000} s per condition ` +
    `(the talker on cores ${CORES}; busy: a busy loop on each of them); ms, median (min..max); ` +
    'start/end: where the ends heard were said after the press/release');
  console.log('  talker   condition      start heard      end heard        longest gap      drift            press to sound   lost  cut');
  for (const { talker, condition, talks } of results) {
    const heard = talks.filter((t) => !t.lost);
    console.log(`  ${(talker === overlay ? 'overlay' : 'web').padEnd(8)} ${condition.name.padEnd(14)} ${[stat(heard.map((t) => t.start)), stat(heard.map((t) => t.end)), stat(heard.map((t) => t.gap)),
      stat(heard.map((t) => t.drift)), stat(heard.map((t) => t.firstSound))].map((s) => s.padEnd(16)).join(' ')} ` +
      `${String(talks.filter((t) => t.lost).length).padEnd(5)} ${heard.filter((t) => t.cut).length}`);
  }
  if (STAMPS) {
    console.log('each station\'s share, from per-frame stamps (ms): a hop\'s delay over every frame, its drift over a ' +
      `transmission (its delay at the last frame less at the first), the longest spacing of frames at each station; ` +
      `transmissions heard with a gap over ${GAP_MS} ms or a drift over ${DRIFT_MS} ms shown one by one`);
    for (const { talker, condition, talks } of results) {
      console.log(`  ${talker === overlay ? 'overlay' : 'web'} ${condition.name}`);
      const followed = talks.filter((t) => t.stamps).map((t) => ({ ...t, frames: followFrames(withRecords(t)) }));
      for (const line of sharesReport(followed, { gapMs: GAP_MS, driftMs: DRIFT_MS })) console.log(line);
      // Where the frames of each lost transmission stopped: how many reached each station.
      followed.forEach((t, n) => {
        if (!t.lost) return;
        const reached = STATIONS.map(([key]) => `${key} ${t.frames.filter((f) => f[key] !== undefined).length}`);
        console.log(`    transmission ${n + 1} lost (the talker ${t.talkerTookIn ? 'took in sound' : 'took in nothing'}); frames at each station: ${reached.join(', ')}`);
      });
    }
  }
} finally {
  while (loops.length) loops.pop().kill();
  if (capture && !records) await capture.stop().catch(() => {});
  await talkerBrowser?.close();
  await browser?.close();
  keys.close();
  await host.stop();
  server.stop();
  mic.stop();
}

// One hold of the talker's talk key, and what the web radio heard of it.
async function talk(talker, web) {
  await talker.ready?.();
  const pressing = Date.now();
  const pressed = (await talker.down()) ?? pressing;
  await waitFor('the talker on the air', async () => /TX/.test(await talker.lcd()), { timeout: 5000 }).catch(() => {});
  await sleep(pressed + HOLD_MS - Date.now());
  const releasing = Date.now();
  const released = (await talker.up()) ?? releasing;
  await waitFor('the web radio done hearing', async () => !/RX 1A-01/.test(await web.lcd()), { timeout: 5000 }).catch(() => {});
  await sleep(1000);
  const { blocks } = await web.heard(pressed, Date.now());
  // Each sample with the wall-clock time of its block (blocks are stamped as they are tapped).
  const samples = [];
  const times = [];
  for (const [at, block] of blocks) {
    for (let i = 0; i < block.length; i++) {
      samples.push(block[i]);
      times.push(at + (i - block.length) / 48);
    }
  }
  let first = 0;
  while (first < samples.length && Math.abs(samples[first]) < QUIET) first++;
  let last = samples.length;
  while (last > first && Math.abs(samples[last - 1]) < QUIET) last--;
  if (last - first < 300 * 48) {
    // Silence from a microphone whose voice has ended is the bench's own fault, not a loss.
    if (mic.endedAt !== null && mic.endedAt < released) {
      throw new Error(`the microphone's voice ended ${((released - mic.endedAt) / 1000).toFixed(1)} s before this transmission's release`);
    }
    // Which side went quiet: the talker's capture (a web-mode talker's, as recorded in its page)
    // or the listener, its player asleep or not.
    const takenIn = talker.heardIn ? (await talker.heardIn(pressed, released)).samples : null;
    return { lost: true, stamps: STAMPS ? await takeTransmissionStamps(talker, web, pressed) : null, talkerTookIn: takenIn && takenIn.some((v) => Math.abs(v) >= QUIET), listener: await web.outputState() };
  }
  const stamps = STAMPS ? await takeTransmissionStamps(talker, web, pressed) : null;
  const heard = Float32Array.from(samples.slice(first, last));
  // Each end placed by the median of three 300 ms stretches, 0, 100 and 200 ms in from it (one
  // stretch across a gap is placed wrong now and then).
  const median = (list) => list.sort((a, b) => a.ms - b.ms)[1];
  const start = median([0, 100, 200].map((inMs) => {
    const p = mic.place(heard.subarray(inMs * 48), pressed, { lengthMs: 300, beforeMs: 3000, afterMs: 1500 });
    return { ms: p.ms - inMs, r: p.r };
  }));
  const end = median([0, 100, 200].map((inMs) => {
    const to = heard.length - inMs * 48;
    const p = mic.place(heard.subarray(to - 300 * 48, to), released, { lengthMs: 300, beforeMs: 1500, afterMs: 1500 });
    return { ms: p.ms + inMs, r: p.r };
  }));
  // The longest stretch of nothing at all (the player's queue dry) inside what was heard.
  let gap = 0;
  for (let i = 0, run = 0; i < heard.length; i++) {
    run = Math.abs(heard[i]) < 1e-5 ? run + 1 : 0;
    gap = Math.max(gap, run);
  }
  const startDelay = times[first] - (pressed + start.ms);
  const endDelay = times[last - 1] - (released + end.ms + 300);
  return {
    start: start.ms,
    end: end.ms + 300,
    r: [start.r, end.r],
    gap: gap / 48,
    drift: endDelay - startDelay,
    firstSound: times[first] - pressed,
    cut: heard.length / 48 < HOLD_MS - 200,
    stamps,
  };
}

// What the pages and the engines noted of one transmission (from its press on).
async function takeTransmissionStamps(talker, web, pressed) {
  // The pages' clocks may stand a little apart from this process's.
  const from = pressed - 500;
  return {
    from,
    to: Date.now(),
    talker: await talker.stamps(from),
    talkerEngine: talker.engine?.take(from) ?? null,
    listener: await web.page.evaluate(`(${takeStamps})('__qvListenStamps', ${from})`),
    listenerEngine: web.engine.take(from),
  };
}

// A transmission's stamps with the TLS records of the talker's and the listener's connections
// over it: of each one's connections, the one that carried the most.
function withRecords({ stamps, ports }) {
  const within = (key) => (records?.get(key) ?? []).filter((r) => r.t >= stamps.from && r.t <= stamps.to && r.type === 23);
  const busiest = (direction, list) => list.map((port) => within(`${direction} ${port}`)).sort((a, b) => b.length - a.length)[0] ?? null;
  return { ...stamps, up: busiest('up', ports?.talker ?? []), down: busiest('down', ports?.listener ?? []) };
}
