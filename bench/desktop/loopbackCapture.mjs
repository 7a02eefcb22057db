// When each WebSocket message to and from the dispatch server crossed loopback: a packet
// capture (tcpdump) of the server's port, read back into the TLS records of each direction of
// each connection, each with the time of the packet that carried its last byte. One message is
// one record (its length the message's plus a fixed overhead), so the records, though
// encrypted, are told apart by their lengths and order. Which process owns each connection's
// client end comes from `ss`.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from '../../e2e/desktop/lib/host.mjs';

/** Starts capturing the TCP traffic of `port` on loopback; `stop()` ends it and reads it back. */
export async function captureLoopback(port) {
  const dir = mkdtempSync(join(tmpdir(), 'qv-bench-capture-'));
  const file = join(dir, 'lo.pcap');
  const proc = spawn('tcpdump', ['-i', 'lo', '-n', '-s', '0', '-B', '32768', '-U', '--immediate-mode', '--time-stamp-precision=micro', '-w', file, 'tcp', 'port', String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let said = '';
  proc.stderr.on('data', (d) => { said += d; });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  // Ready once a connection of this process's own has reached the file (each packet is written
  // as it comes: without immediate mode the kernel hands packets over a second at a time, and a
  // capture ended meanwhile loses them).
  await waitFor('the packet capture', async () => {
    if (proc.exitCode !== null) return true;
    if (!/listening on/.test(said)) return false;
    await new Promise((done) => connect(port, '127.0.0.1').on('connect', function () { this.end(); done(); }).on('error', done));
    return statSync(file).size > 24;
  }, { timeout: 15000, interval: 200 });
  if (proc.exitCode !== null) throw new Error(`tcpdump ended: ${said}`);
  return {
    port,
    // Connections to the server by the client port, with the process id that holds each.
    owners() {
      const out = new Map();
      const table = execFileSync('ss', ['-tnpH', 'state', 'established', 'dport', '=', `:${port}`], { encoding: 'utf8' });
      for (const line of table.split('\n')) {
        const m = /127\.0\.0\.1:(\d+)\s+127\.0\.0\.1:\d+.*pid=(\d+)/.exec(line);
        if (m) out.set(Number(m[1]), Number(m[2]));
      }
      return out;
    },
    async stop() {
      proc.kill('SIGINT');
      await exited;
      try {
        return tlsRecords(readFileSync(file), port);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}

/**
 * The TLS records of a pcap capture (microsecond stamps, Ethernet framing as on Linux's
 * loopback) of the server `port`'s connections: a map from "up <client port>" (client to
 * server) and "down <client port>" to lists of {t (ms since the epoch), type, length}.
 */
export function tlsRecords(pcap, port) {
  if (pcap.readUInt32LE(0) !== 0xa1b2c3d4) throw new Error('not a little-endian pcap file with microsecond stamps');
  const streams = new Map();
  for (let at = 24; at + 16 <= pcap.length;) {
    const t = pcap.readUInt32LE(at) * 1000 + pcap.readUInt32LE(at + 4) / 1000;
    const caught = pcap.readUInt32LE(at + 8);
    const frame = pcap.subarray(at + 16, at + 16 + caught);
    at += 16 + caught;
    if (frame.length < 34 || frame.readUInt16BE(12) !== 0x0800) continue;
    const ip = frame.subarray(14);
    if (ip[9] !== 6) continue;
    const ipEnd = Math.min(ip.length, ip.readUInt16BE(2));
    const tcp = ip.subarray((ip[0] & 0xf) * 4, ipEnd);
    const [from, to] = [tcp.readUInt16BE(0), tcp.readUInt16BE(2)];
    const key = from === port ? `down ${to}` : to === port ? `up ${from}` : null;
    if (!key) continue;
    const seq = tcp.readUInt32BE(4);
    const syn = (tcp[13] & 0x02) !== 0;
    const payload = tcp.subarray((tcp[12] >> 4) * 4);
    let s = streams.get(key);
    if (!s) streams.set(key, (s = { next: null, pending: Buffer.alloc(0), records: [] }));
    if (syn) {
      s.next = (seq + 1) >>> 0;
      continue;
    }
    // A stream first seen after its start takes its place at a segment that opens a record.
    if (s.next === null && payload.length >= 5 && payload[0] >= 20 && payload[0] <= 23 && payload[1] === 3) {
      s.next = seq;
      s.pending = Buffer.alloc(0);
    }
    if (payload.length === 0 || s.next === null) continue;
    // Bytes already seen (a retransmission) are skipped; a hole loses the stream's place.
    const skip = (s.next - seq) | 0;
    if (skip < 0) {
      s.next = null;
      continue;
    }
    if (skip >= payload.length) continue;
    s.pending = Buffer.concat([s.pending, payload.subarray(skip)]);
    s.next = (seq + payload.length) >>> 0;
    while (s.pending.length >= 5) {
      const length = s.pending.readUInt16BE(3);
      if (s.pending.length < 5 + length) break;
      s.records.push({ t, type: s.pending[0], length });
      s.pending = s.pending.subarray(5 + length);
    }
  }
  return new Map([...streams].map(([key, s]) => [key, s.records]));
}
