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

// Radio traffic of distinct sentences, short and long, so that no stretch of the spoken script
// sounds like another and its sentence ends fall at no regular beat.
const SCRIPT = [
  "Unit four to dispatch, requesting backup at the north bridge.",
  "Copy.",
  "Two vehicles are on their way from the station on Elm Street, stand by.",
  "Suspect heading east on Harbor Road in a grey pickup.",
  "Show me out at the gas station on Fifth and Maple.",
  "Ten four.",
  "Medics are staged around the corner and waiting for your word before they go in.",
  "Smoke showing from the second floor, possible entrapment.",
  "Engine nine responding, six minutes out.",
  "Can somebody check a plate for me? Kilo, Victor, Lima, seven, three, one.",
  "Comes back clear, registered to a blue sedan out of Riverside.",
  "Traffic stop complete.",
  "One citation issued and I am back in service, heading toward the harbour.",
  "All units, be advised: a bank alarm is sounding downtown.",
  "Sergeant Miller wants a perimeter on the east side of the mall, nobody in or out.",
  "Negative.",
  "The witness did not see which way they went.",
  "Air support is grounded tonight because of the fog over the valley.",
  "Rescue two, your patient is a man in his forties with chest pain, conscious and breathing.",
  "Hold the channel for emergency traffic only.",
  "Shots fired near the rail yard by the old water tower!",
  "Roger, cancel the tow; the driver found a spare tyre.",
  "Say again the address? You broke up after Lincoln.",
  "Fourteen hundred Lincoln Avenue, apartment B, ground floor, the door is open.",
  "Knocked down.",
  "Overhaul will take another hour or so, then we return to quarters.",
  "Dispatch to all units, the lost child has been found safe at the library.",
  "I am going off duty; Unit twelve covers my district until morning.",
  "Quiet night so far, just a noise complaint on Cedar Lane.",
  "Requesting a supervisor and a wrecker to the county line.",
  "Be on the lookout for a red motorcycle without a licence plate, last seen near the school.",
  "Transporting to Saint Mary's, lights and sirens.",
  "Hazmat, stand by at the river crossing.",
  "The gate code is four four nine two, then ring the bell twice and wait.",
  "Checking the alley behind the bakery.",
  "Nothing unusual here, the back door is locked and the lights are off.",
  "Dispatch, what is the weather doing up on the ridge?",
  "Heavy rain and wind gusts near forty, the pass may close within the hour.",
  "Affirmative.",
  "We will hold at the bottom of the hill until the plough comes through.",
];

/**
 * The script above spoken sentence after sentence, each at its own speed and pitch with its own
 * pause after it, at least `seconds` long (the script is spoken again from the top when it is
 * shorter): a file whose stretches are unlike each other, for a microphone that must not repeat
 * itself while a suite listens to it.
 */
export function scriptedSpeech(dir, name, seconds = 150, peakDb = -3) {
  mkdirSync(dir, { recursive: true });
  let seed = 2024;
  const random = () => (seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32;
  const pieces = [];
  for (let i = 0, total = 0; total < seconds; i++) {
    const raw = join(dir, `${name}-${i}.raw.wav`);
    const piece = join(dir, `${name}-${i}.wav`);
    const speed = String(125 + Math.round(65 * random()));
    const pitch = String(20 + Math.round(60 * random()));
    execFileSync("espeak-ng", ["-v", "en-us", "-s", speed, "-p", pitch, "-w", raw, SCRIPT[i % SCRIPT.length]]);
    // espeak's own silence at either end is cut, and a pause of 100 to 500 ms put after it.
    const pause = (0.1 + 0.4 * random()).toFixed(3);
    execFileSync("sox", [raw, "-r", "48000", "-c", "1", "-b", "16", piece, "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse", "pad", "0", pause]);
    total += Number(execFileSync("soxi", ["-D", piece]).toString());
    pieces.push(piece);
  }
  const out = join(dir, `${name}.wav`);
  execFileSync("sox", [...pieces, out, "norm", String(peakDb)]);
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
    // A microphone's faint noise floor (some -77 dB, under the contours' -60 dB floor): what it
    // says is never exact silence.
    const floor = (random() - 0.5) * 16;
    data.writeInt16LE(Math.round(12000 * levels[Math.floor(i / 480)] * ramp * s + floor), i * 2);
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
