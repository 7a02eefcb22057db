// A PulseAudio server of the test's own (its own runtime folder, no system-wide instance): its
// default microphone is a source that carries what is played into a null sink (a source of its
// own, as WebKit lists no sink's monitor as a microphone), and its default speaker another null
// sink, so a browser capturing from PulseAudio hears what the test plays.
//
//   const pulse = await startPulse();
//   const wk = await launchWebKit({ mockCapture: false, env: pulse.env, ... });
//   const playing = pulse.play("/abs/speech.wav"); // into the microphone, once, from its start
//   await pulse.stop();                             // ends what it plays, then the server
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { stop, track } from "./processes.mjs";

const MIC_SINK = "qv_mic";
const MIC = "qv_voice";
const SPEAKER = "qv_speaker";

export async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), "qv-pulse-"));
  const runtime = join(dir, "pulse");
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, "native");
  const env = { XDG_RUNTIME_DIR: dir, PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${socket}` };
  const childEnv = { ...process.env, ...env };
  const daemon = track(
    spawn(
      "pulseaudio",
      ["-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--system=no",
        "-L", `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
        "-L", `module-null-sink sink_name=${MIC_SINK} rate=48000 channels=1`,
        "-L", `module-remap-source master=${MIC_SINK}.monitor source_name=${MIC}`,
        "-L", `module-null-sink sink_name=${SPEAKER} rate=48000 channels=1`],
      { env: childEnv, stdio: ["ignore", "ignore", "pipe"], detached: true },
    ),
  );
  let log = "";
  daemon.stderr.on("data", (d) => (log += d));
  const pactl = (...args) => promisify(execFile)("pactl", args, { env: childEnv });
  const players = [];
  const end = async () => {
    for (const p of players) await stop(p);
    await stop(daemon);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (const until = Date.now() + 10_000; ; await new Promise((r) => setTimeout(r, 100))) {
      if (daemon.exitCode !== null) throw new Error(`pulseaudio exited with ${daemon.exitCode}:\n${log}`);
      try {
        await pactl("info");
        break;
      } catch (error) {
        if (Date.now() > until) throw new Error(`pulseaudio did not answer: ${error.message}\n${log}`);
      }
    }
    await pactl("set-default-source", MIC);
    await pactl("set-default-sink", SPEAKER);
  } catch (error) {
    await end();
    throw error;
  }
  return {
    env,
    /** The source that carries what is played: the default microphone. */
    microphone: MIC,
    /** Plays `file` into the microphone once; resolves to the player's process. */
    play(file) {
      const player = track(spawn("paplay", [`--device=${MIC_SINK}`, file], { env: childEnv, stdio: "ignore", detached: true }));
      players.push(player);
      return player;
    },
    stop: end,
  };
}
