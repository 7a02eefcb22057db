// When Chromium's network stack sent or received each audio frame of a page's WebSocket, from
// the DevTools protocol's WebSocket frame events. Their stamps are on the monotonic clock
// (CLOCK_MONOTONIC, as this process's hrtime), turned into ms since the epoch here.

// The epoch's ms less the monotonic clock's (this process's own clock counts from its time
// origin on the monotonic clock).
const monotonicToEpoch = () => performance.timeOrigin + performance.now() - Number(process.hrtime.bigint()) / 1e6;

/**
 * Notes the audio frames `page` sends and receives; `take(from)` hands out those noted since
 * `from` up to now, and drops the older ones.
 */
export async function watchEngineFrames(page) {
  const cdp = await page.context().newCDPSession(page);
  const shift = monotonicToEpoch();
  const frames = { sent: [], received: [] };
  const note = (key) => ({ timestamp, response }) => {
    if (response.opcode !== 2) return;
    const bytes = Buffer.from(response.payloadData, 'base64');
    if (bytes.length > 5 && bytes[0] === 1) frames[key].push({ seq: bytes.readUInt32BE(1), t: timestamp * 1000 + shift, length: bytes.length });
  };
  cdp.on('Network.webSocketFrameSent', note('sent'));
  cdp.on('Network.webSocketFrameReceived', note('received'));
  await cdp.send('Network.enable');
  return {
    take(from) {
      const out = {};
      for (const key of Object.keys(frames)) {
        frames[key] = frames[key].filter((f) => f.t >= from);
        // A copy: the frames noted from now on (the next transmission's, numbered from 0 again)
        // are not this one's.
        out[key] = [...frames[key]];
      }
      return out;
    },
  };
}
