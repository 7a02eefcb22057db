// One radio per user and profile: a second start of the host on the same folders shows the
// running one and ends, before it builds a window, a tray or a toggle shortcut of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { endWithFile, Host, HOST_BINARY, waitFor } from './lib/host.mjs';

test('a second start on the same folders shows the running radio and ends', async () => {
  const host = await Host.start();
  try {
    await waitFor('the overlay mapped', () => host.mapState() === 'IsViewable');
    assert.equal((await host.invoke('set_overlay_visible', { visible: false })).ok, true);
    await waitFor('hidden', () => host.mapState() === 'IsUnMapped');
    const second = endWithFile(spawn(HOST_BINARY, [], { env: Host.environment(host.home), stdio: ['ignore', 'pipe', 'pipe'] }));
    let said = '';
    second.stdout.on('data', (d) => { said += d; });
    second.stderr.on('data', (d) => { said += d; });
    const code = await new Promise((resolve) => second.on('exit', (c, signal) => resolve(c ?? signal)));
    assert.equal(code, 0, said);
    assert.equal(said, '[app] the radio is already running; showing it\n');
    await waitFor('shown for the second start', () => host.mapState() === 'IsViewable');
    assert.equal(host.proc.exitCode, null, 'the first keeps running');
    assert.doesNotMatch(host.log, /another program|could not register/);
  } finally {
    await host.stop();
  }
});
