import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { x, waitFor, sleep } from './lib/host.mjs';
import { lcd, pairOverlay, startOverlay, startRunServer } from './lib/pairing.mjs';
import { speak } from '../browser/support/fixtures.mjs';
const word = speak(tmpdir(), 'qv-hello', 'Hello', -12);
const sink = x('pactl', ['load-module', 'module-null-sink', 'sink_name=qv_word_sink', 'rate=48000', 'channels=1']).trim();
const src = x('pactl', ['load-module', 'module-remap-source', 'master=qv_word_sink.monitor', 'source_name=qv_word']).trim();
x('pactl', ['set-default-source', 'qv_word']);
const server = await startRunServer();
const { host, code } = await startOverlay(server);
try {
  await pairOverlay(server, host, code);
  await host.eval(`(async () => {
    window.__lv = [];
    const devs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    window.__devs = devs.map((d) => d.label + '|' + d.deviceId.slice(0, 8));
    const id = devs.find((d) => /emap/i.test(d.label)).deviceId;
    const raw = await navigator.mediaDevices.getUserMedia({ audio: { deviceId: { exact: id }, echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
    const ctx = new AudioContext();
    const an = ctx.createAnalyser(); an.fftSize = 2048; ctx.createMediaStreamSource(raw).connect(an);
    const b = new Float32Array(2048);
    setInterval(() => { an.getFloatTimeDomainData(b); let s = 0; for (const v of b) s += v * v; window.__lv.push([Math.round(performance.now()), Math.round(10 * Math.log10(s / 2048 + 1e-10))]); }, 50);
    const s2 = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1, sampleRate: 48000 } });
    const clone = s2.getAudioTracks()[0].clone();
    const ctx2 = new AudioContext({ sampleRate: 48000 });
    ctx2.createMediaStreamSource(new MediaStream([clone])).connect(ctx2.destination);
    window.__stopAt = null;
    setTimeout(() => { ctx2.suspend(); clone.stop(); window.__stopAt = Math.round(performance.now()); }, 3000);
    return true;
  })()`);
  await sleep(500);
  for (let i = 0; i < 7; i++) { spawn('paplay', ['--device=qv_word_sink', word]); await sleep(1000); }
  console.log(await host.eval('window.__devs'), 'stop at', await host.eval('window.__stopAt'));
  const lv = await host.eval('window.__lv');
  console.log(lv.filter((v) => v[1] > -90).map((v) => v.join(' ')).join('\n'));
} finally {
  await host.stop(); server.stop();
  x('pactl', ['unload-module', src]); x('pactl', ['unload-module', sink]);
}
