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

// 60 s of speech: the fixture sentence repeated.
const speech = readWav(speak(join(out, "fixtures"), "speech"));
const seconds = 60;
const pcm = new Int16Array(48000 * seconds);
for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(speech[i % speech.length] * 32767);
const signal = join(out, "signal.s16le");
writeFileSync(signal, Buffer.from(pcm.buffer));
copyFileSync(signal, join(page, "signal.s16le"));

const native = JSON.parse(execFileSync(join(out, "native_opus"), [signal], { encoding: "utf8" }));
const server = await serveStatic(page);
const browser = await launchBrowser();
try {
  const tab = await browser.newPage();
  await tab.goto(`${server.origin}/bench.html`);
  await tab.waitForFunction(() => window.audioBench !== undefined);
  const plain = await tab.evaluate(() => window.audioBench.codec("plain", "./signal.s16le"));
  const simd = await tab.evaluate(() => window.audioBench.codec("simd", "./signal.s16le"));
  const f = (x, d = 4) => x.toFixed(d);
  console.log(`codec, ${seconds} s of speech at 24 kb/s, ms per 20 ms frame (${native.frames} frames)`);
  console.log("  build     encode    decode    enc/native  dec/native  kb/s");
  for (const [name, r] of [["native", native], ["wasm", plain], ["wasm simd", simd]]) {
    console.log(
      `  ${name.padEnd(9)} ${f(r.encodeMs).padStart(7)}   ${f(r.decodeMs).padStart(7)}   ` +
        `${f(r.encodeMs / native.encodeMs, 2).padStart(8)}    ${f(r.decodeMs / native.decodeMs, 2).padStart(8)}    ` +
        `${f((r.bytes * 8) / seconds / 1000, 1)}`,
    );
  }
  console.log("  goal: within 1.3 of native");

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
  let webkit = {};
  try {
    const run = await promisify(execFile)(
      "xvfb-run",
      ["-a", join(out, "webview_support"), `${server.origin}/support.html`],
      { timeout: 60_000 },
    );
    webkit = JSON.parse(run.stdout.trim().split("\n").pop());
  } catch (error) {
    webkit = { engine: `not probed: ${error.message.split("\n")[0]}` };
  }
  console.log("\nweb view support (Chromium headless / WebKitGTK under Xvfb)");
  for (const key of Object.keys(chromium)) {
    console.log(`  ${key}:\n    Chromium:  ${chromium[key]}\n    WebKitGTK: ${webkit[key] ?? "-"}`);
  }
} finally {
  await browser.close();
  await server.close();
}
