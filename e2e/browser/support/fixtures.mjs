// Speech fixtures made at test time with espeak-ng and sox: 48 kHz mono 16-bit WAV files.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const SPEECH =
  "Unit four to dispatch. Requesting backup at the north bridge, two vehicles. " +
  "Suspect heading east on Harbor Road. Over.";

/** Renders text to a 48 kHz mono 16-bit WAV file. */
export function speak(dir, name, text = SPEECH) {
  mkdirSync(dir, { recursive: true });
  const raw = join(dir, `${name}.raw.wav`);
  const out = join(dir, `${name}.wav`);
  execFileSync("espeak-ng", ["-v", "en-us", "-s", "150", "-w", raw, text]);
  execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", out, "norm", "-3"]);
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
