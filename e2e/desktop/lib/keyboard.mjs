// Keys pressed and let go through one xdotool that runs all along, reading its commands from its
// standard input: the key event leaves within a millisecond or so of the call. An xdotool started
// for each event spends 25 to 70 ms (more on busy cores) before it exits, an unknown part of it
// before the event, so the time taken before starting it is no moment of the press.
//
//   const keys = keyboard();           // on the desktop session's DISPLAY
//   const pressed = await keys.down('t'); // Date.now() as the press was handed to xdotool
//   const released = await keys.up('t');
//   keys.close();
import { spawn } from 'node:child_process';

export function keyboard(env = process.env) {
  const proc = spawn('xdotool', ['-'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let errors = '';
  const waiting = [];
  proc.stdout.on('data', (chunk) => {
    out += chunk;
    for (let end = out.indexOf('\n'); end >= 0; end = out.indexOf('\n')) {
      out = out.slice(end + 1);
      waiting.shift()?.resolve();
    }
  });
  proc.stderr.on('data', (chunk) => { errors += chunk; });
  proc.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`xdotool ended (${code}): ${errors.trim()}`));
  });
  // A command, then one that prints a line: the answer says that xdotool has done the first.
  const send = (command) => new Promise((resolve, reject) => {
    const at = Date.now();
    waiting.push({ resolve: () => resolve(at), reject });
    proc.stdin.write(`${command}\ngetmouselocation\n`);
  });
  return {
    down: (key) => send(`keydown --delay 0 ${key}`),
    up: (key) => send(`keyup --delay 0 ${key}`),
    close: () => proc.stdin.end(),
  };
}
