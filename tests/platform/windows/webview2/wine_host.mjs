// The program under Wine with the tests' WebView2 loader, its page's shell calls written into the
// loader's command file and their answers read back from the loader's journal.
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, openSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from '../../../../e2e/desktop/lib/host.mjs';

export const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`;
export const text = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');

// Starts `program` (with the loader beside it) with `args` and `env`; its journal, command file
// and log are `journal-RUN.txt`, `commands-RUN.txt` and `host-RUN.log` in `work`. Resolves once
// its page is loaded to {proc, ended (a promise of the exit code), invoke}; invoke(cmd) gives
// the host's reply {ok, value} or {ok, error}, and several may wait at once.
export async function startWineHost({ wineRun, program, work, run, args = [], env = {} }) {
  const journal = join(work, `journal-${run}.txt`);
  const commands = join(work, `commands-${run}.txt`);
  appendFileSync(commands, '');
  const log = openSync(join(work, `host-${run}.log`), 'a');
  const proc = spawn(wineRun, [program, ...args], {
    env: {
      ...process.env,
      ...env,
      QV_FAKE_WEBVIEW2_JOURNAL: windowsPath(journal),
      QV_FAKE_WEBVIEW2_COMMANDS: windowsPath(commands),
      // No menu entries for an installer's shortcut on the build machine's desktop.
      WINEDLLOVERRIDES: `${process.env.WINEDLLOVERRIDES ?? 'mscoree,mshtml='};winemenubuilder.exe=`,
    },
    stdio: ['ignore', log, log],
  });
  const ended = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  let nextId = 1;
  const invoke = async (cmd, { timeout = 60000 } = {}) => {
    const id = nextId++;
    const message = JSON.stringify({ id, cmd, args: '{}' });
    appendFileSync(commands, `message http://quenvale.localhost/index.html ${message}\n`);
    const prefix = `post {"id":${id},`;
    const line = await waitFor(`the answer to ${cmd}`,
      () => text(journal).split('\n').find((l) => l.startsWith(prefix)), { timeout });
    const { ok, value, error } = JSON.parse(line.slice('post '.length));
    return ok ? { ok, value } : { ok, error };
  };
  await waitFor('the page', () => text(journal).includes('navigate http://quenvale.localhost/'),
    { timeout: 60000 });
  return { proc, ended, invoke };
}
