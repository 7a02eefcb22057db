// A dispatch server with one community, department, channel and unit, and web-mode radios
// paired to that unit, for the product's benchmarks.
import { admin, startDispatch } from '../../e2e/browser/support/dispatch.mjs';
import { pairingCode } from '../../e2e/browser/support/product.mjs';

/** The server serving `webRoot`, and the unit key that approves a pairing. */
export async function startCommunity(webRoot) {
  const server = await startDispatch({ webRoot });
  await admin(server.dataDir, 'community-add', 'qv', 'Quenvale Bench');
  await admin(server.dataDir, 'department-add', 'qv', 'LEO', 'Law Enforcement');
  await admin(server.dataDir, 'channel-add', 'qv', '106900', 'LEO RTO');
  const key = /key: (\S+)/.exec(await admin(server.dataDir, 'unit-add', 'qv', '1A-12', '--departments', 'LEO'))[1];
  return { server, key };
}

async function approve(origin, code, key) {
  const res = await fetch(`${origin}/radio/pair`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ code, key }).toString(),
  });
  if (res.status !== 200) throw new Error(`approval answered ${res.status}`);
}

/** Pairs a web-mode radio with the unit's key and leaves it set up, ready to talk. */
export async function pairWeb(radio, origin, key) {
  await approve(origin, await pairingCode(radio), key);
  await radio.waitLcd(/SETUP/, 30000);
  await radio.press('Back');
  await radio.waitLcd(/HOLD PTT TO TALK/, 20000);
}
