// Speech fixtures made at test time with espeak-ng and sox: 48 kHz mono 16-bit WAV files.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const SPEECH =
  "Unit four to dispatch. Requesting backup at the north bridge, two vehicles. " +
  "Suspect heading east on Harbor Road. Over.";

/** Renders text to a 48 kHz mono 16-bit WAV file whose peak is `peakDb` below full scale. */
export function speak(dir, name, text = SPEECH, peakDb = -3) {
  mkdirSync(dir, { recursive: true });
  const raw = join(dir, `${name}.raw.wav`);
  const out = join(dir, `${name}.wav`);
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "150", "-w", raw, text]);
  execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", out, "norm", String(peakDb)]);
  return out;
}

/**
 * A file that is silent but for speech in the middle of each speak prompt of the microphone
 * scan, counted from the moment the device opens: [startS, lengthS] pairs.
 */
export function timedSpeech(dir, name, slots, totalS) {
  const phrase = speak(dir, `${name}-phrase`, "Radio check, one two three.");
  const pieces = [];
  let at = 0;
  slots.forEach(([startS, lengthS], i) => {
    const gap = join(dir, `${name}-gap${i}.wav`);
    execFileSync("sox", ["-n", "-r", "48000", "-c", "1", "-b", "16", gap, "trim", "0", String(startS - at)]);
    const cut = join(dir, `${name}-cut${i}.wav`);
    execFileSync("sox", [phrase, cut, "trim", "0", String(lengthS)]);
    pieces.push(gap, cut);
    at = startS + lengthS;
  });
  const out = join(dir, `${name}.wav`);
  execFileSync("sox", [...pieces, out, "pad", "0", String(Math.max(0, totalS - at))]);
  return out;
}

/** The samples of a 16-bit mono WAV file as floats. */
export function readWav(file) {
  const bytes = readFileSync(file);
  let offset = 12;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("ascii", offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === "data") {
      const count = Math.floor(Math.min(size, bytes.length - offset - 8) / 2);
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = bytes.readInt16LE(offset + 8 + i * 2) / 32768;
      return out;
    }
    offset += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

/**
 * A voiced sound, `seconds` long, cut into 10 ms blocks of which a random four in ten are
 * silent (the rest at a random level within 10 dB, with 2 ms ramps): the pattern of its gaps
 * makes any 100 ms of its level contour unlike every other, so a stretch heard can be placed in
 * the file, even after the capture's noise suppression and gain control.
 */
export function voiceFile(dir, name, seconds = 10) {
  mkdirSync(dir, { recursive: true });
  const n = seconds * 48000;
  const data = Buffer.alloc(n * 2);
  let seed = 12345;
  const random = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
  const levels = Array.from({ length: Math.ceil(n / 480) }, () => (random() < 0.4 ? 0 : 10 ** ((-10 * random()) / 20)));
  let phase = 0;
  for (let i = 0; i < n; i++) {
    const t = i / 48000;
    phase += (2 * Math.PI * (150 + 40 * Math.sin(2 * Math.PI * 0.9 * t))) / 48000;
    const into = i % 480;
    const ramp = Math.min(1, into / 96, (479 - into) / 96);
    let s = 0;
    for (let h = 1; h <= 10; h++) s += Math.sin(h * phase + h * h) / h;
    data.writeInt16LE(Math.round(12000 * levels[Math.floor(i / 480)] * ramp * s), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(96000, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  const out = join(dir, `${name}.wav`);
  writeFileSync(out, Buffer.concat([header, data]));
  return out;
}
