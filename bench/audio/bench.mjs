// Prints the audio engine's figures: the codec builds in Chromium against native libopus, and
// the jitter buffer on synthetic traces against a fixed-delay oracle.
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { copyFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "../../e2e/browser/support/browser.mjs";
import { readWav, speak } from "../../e2e/browser/support/fixtures.mjs";
import { serveStatic } from "../../e2e/browser/support/static-server.mjs";

const root = fileURLToPath(new URL("../..", import.meta.url));
const out = join(root, "build/bench-audio");
const page = join(out, "page");

// QV_BENCH_SMOKE=1: two seconds of speech and one run of each, only to show that the bench runs.
const smoke = process.env.QV_BENCH_SMOKE === "1";
// 60 s of speech: the fixture sentence repeated.
const speech = readWav(speak(join(out, "fixtures"), "speech"));
const seconds = smoke ? 2 : 60;
const pcm = new Int16Array(48000 * seconds);
for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(speech[i % speech.length] * 32767);
const signal = join(out, "signal.s16le");
writeFileSync(signal, Buffer.from(pcm.buffer));
copyFileSync(signal, join(page, "signal.s16le"));

// Native is the floor: the same sources and defines as each WebAssembly build, compiled for this
// machine (the reference its packets and samples must equal), and the system's libopus beside
// them. Measured in rounds between the browser runs, best of each; each round runs each
// WebAssembly build `runs` times, alternating, so that a busy machine leaves some runs clean.
const rounds = smoke ? 1 : 3;
const runs = smoke ? 1 : 3;
const natives = { system: "native_opus", plain: "native_opus_opus", simd: "native_opus_simd" };
const nativeRun = (bin) => JSON.parse(execFileSync(join(out, bin), [signal], { encoding: "utf8" }));
const best = (a, b) => (a ? { ...a, encodeMs: Math.min(a.encodeMs, b.encodeMs), decodeMs: Math.min(a.decodeMs, b.decodeMs) } : b);
const native = {};
const nativeRound = () => {
  for (const [name, bin] of Object.entries(natives)) native[name] = best(native[name], nativeRun(bin));
};
const server = await serveStatic(page);
const browser = await launchBrowser();
try {
  const tab = await browser.newPage();
  await tab.goto(`${server.origin}/bench.html`);
  await tab.waitForFunction(() => window.audioBench !== undefined);
  let chrome;
  for (let round = 0; round < rounds; round++) {
    nativeRound();
    const r = await tab.evaluate((runs) => window.audioBench.codecBoth("./signal.s16le", runs), runs);
    chrome = chrome ? { plain: best(chrome.plain, r.plain), simd: best(chrome.simd, r.simd) } : r;
  }
  // WebKitGTK as the desktop host runs it, under Xvfb, the builds alternating in the page.
  let webkit = {};
  try {
    const run = await promisify(execFile)(
      "xvfb-run",
      ["-a", join(out, "webview_support"), `${server.origin}/bench.html?codec=${rounds * runs}`, "300"],
      { timeout: 320_000 },
    );
    webkit = JSON.parse(run.stdout.trim().split("\n").pop());
  } catch (error) {
    webkit = { error: error.message.split("\n")[0] };
  }
  nativeRound();
  const f = (x, d = 4) => x.toFixed(d);
  console.log(
    `codec, ${seconds} s of speech at 24 kb/s, ms per 20 ms frame (${native.plain.frames} frames), best of ${rounds * runs} ` +
      `runs of each build and of ${rounds + 1} native runs between them; each build against the native build of its own ` +
      "sources and defines",
  );
  console.log("  engine     build            encode    decode    enc/native  dec/native  kb/s  packets, samples");
  const same = (r, ref) =>
    r === ref ? "reference" : r.hash === ref.hash && r.pcmHash === ref.pcmHash ? "identical" :
      `DIFFER (${r.hash}/${r.pcmHash} vs ${ref.hash}/${ref.pcmHash})`;
  const rowsOf = [
    ["native", "system libopus", native.system, native.simd],
    ["native", "plain", native.plain, native.plain],
    ["native", "simd (SSE4.1)", native.simd, native.simd],
    ["Chromium", "wasm", chrome.plain, native.plain],
    ["Chromium", "wasm simd", chrome.simd, native.simd],
  ];
  if (webkit.plain) rowsOf.push(["WebKitGTK", "wasm", webkit.plain, native.plain], ["WebKitGTK", "wasm simd", webkit.simd, native.simd]);
  for (const [engine, name, r, ref] of rowsOf) {
    console.log(
      `  ${engine.padEnd(10)} ${name.padEnd(14)} ${f(r.encodeMs).padStart(7)}   ${f(r.decodeMs).padStart(7)}   ` +
        `${f(r.encodeMs / ref.encodeMs, 2).padStart(8)}    ${f(r.decodeMs / ref.decodeMs, 2).padStart(8)}    ` +
        `${f((r.bytes * 8) / seconds / 1000, 1)}  ${same(r, ref)}`,
    );
  }
  if (webkit.error) console.log(`  WebKitGTK: not measured: ${webkit.error}`);
  console.log(
    "  system libopus against native simd: Debian's build, which picks its SSE to SSE4.1 paths at run time, the SSE2",
  );
  console.log("  pulse search with this CPU's reciprocal estimates included (left out of simd, see build-opus-wasm.sh)");
  console.log("  goal: within 1.3 of native in Chromium");

  const rows = await tab.evaluate(() => window.audioBench.jitterFigures());
  console.log("\njitter buffer, 60 s traces (3000 frames), player rules on a virtual clock");
  console.log("  trace          concealed  lost  late  underruns  target  mean delay  oracle fixed delay");
  for (const r of rows) {
    console.log(
      `  ${r.trace.padEnd(13)} ${(100 * r.concealRate).toFixed(2).padStart(7)} %  ${String(r.lost).padStart(4)}  ` +
        `${String(r.late).padStart(4)}  ${String(r.underruns).padStart(9)}  ${String(r.finalTargetMs).padStart(4)} ms` +
        `  ${r.meanDelayMs.toFixed(1).padStart(7)} ms  ${r.oracleDelayMs.toFixed(1).padStart(7)} ms`,
    );
  }
  console.log("  delay: playout time minus send time; oracle: smallest fixed delay after the first");
  console.log("  arrival with no more late frames than the adaptive buffer had");

  // What each web view offers the engine: Chromium here, WebKitGTK as the desktop host runs it.
  await tab.goto(`${server.origin}/support.html`);
  await tab.waitForFunction(() => window.supportReport !== undefined);
  const chromium = await tab.evaluate(() => window.supportReport);
  let webkitSupport = {};
  try {
    const run = await promisify(execFile)(
      "xvfb-run",
      ["-a", join(out, "webview_support"), `${server.origin}/support.html`],
      { timeout: 60_000 },
    );
    webkitSupport = JSON.parse(run.stdout.trim().split("\n").pop());
  } catch (error) {
    webkitSupport = { engine: `not probed: ${error.message.split("\n")[0]}` };
  }
  console.log("\nweb view support (Chromium headless / WebKitGTK under Xvfb)");
  for (const key of Object.keys(chromium)) {
    console.log(`  ${key}:\n    Chromium:  ${chromium[key]}\n    WebKitGTK: ${webkitSupport[key] ?? "-"}`);
  }
} finally {
  await browser.close();
  await server.close();
}
