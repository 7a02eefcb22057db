// MiniBrowser (the engine the overlay runs in) with one page, for the benches' floors.
import { spawn } from 'node:child_process';
import { waitFor, x } from '../../e2e/desktop/lib/host.mjs';
import { children } from './proc.mjs';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

/**
 * MiniBrowser showing `url`, pinned to the cores in QV_BENCH_WEB_CORES when it is set (its web
 * process inherits them); its web process, its own (UI) process, the page's title, which
 * MiniBrowser shows as its window's (the first window title holding "qv-bench"), and the answer
 * to its question whether the page may open the microphone.
 */
export async function miniBrowser(url, args = []) {
  const cores = process.env.QV_BENCH_WEB_CORES;
  const command = [MINIBROWSER, '--autoplay-policy=allow', ...args, url];
  const proc = cores ? spawn('taskset', ['-c', cores, ...command], { stdio: 'ignore' }) : spawn(command[0], command.slice(1), { stdio: 'ignore' });
  const web = await waitFor('MiniBrowser\'s web process', () => children(proc.pid, 'WebKitWebProcess')[0], { timeout: 20000 });
  const title = () => {
    try {
      const ids = x('xdotool', ['search', '--pid', String(proc.pid)]).trim().split('\n');
      return ids.map((id) => x('xdotool', ['getwindowname', id]).trim()).find((n) => n.includes('qv-bench')) ?? 'no title';
    } catch {
      return 'no window';
    }
  };
  // MiniBrowser asks before a page may open the microphone, in a bar above the page whose "Yes"
  // button sits at its right end: clicked with the pointer.
  const allowUserMedia = () => {
    const id = x('xdotool', ['search', '--onlyvisible', '--pid', String(proc.pid)]).trim().split('\n')[0];
    const width = Number(/Geometry: (\d+)x/.exec(x('xdotool', ['getwindowgeometry', id]))[1]);
    x('xdotool', ['mousemove', '--window', id, String(width - 48), '80', 'click', '1']);
  };
  const stop = async () => {
    proc.kill('SIGTERM');
    if (proc.exitCode === null) await new Promise((resolve) => proc.once('exit', resolve));
  };
  return { proc, web, title, allowUserMedia, stop };
}
