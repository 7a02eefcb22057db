// Pairing for the benches as radios do it (start, approval with the unit key, poll), from
// chosen loopback addresses: the server's pairing limits count per address and per /24.
import { request } from "node:http";

/** One HTTP request to the server on loopback, from `localAddress`. */
export function call(port, method, path, localAddress, body = "") {
  return new Promise((done, fail) => {
    const req = request(
      { host: "127.0.0.1", port, method, path, localAddress, agent: false, headers: { "Content-Type": "application/x-www-form-urlencoded", "Content-Length": Buffer.byteLength(body) } },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => done({ status: res.statusCode, text }));
      },
    );
    req.on("error", fail);
    req.end(body);
  });
}

/** Pairs one device from `from`; resolves to its token. */
export async function pairFrom(port, key, from) {
  const start = await call(port, "POST", "/api/radio/pair/start", from);
  if (start.status !== 200) throw new Error(`pairing start answered ${start.status}`);
  const { code } = JSON.parse(start.text);
  const page = await call(port, "POST", "/radio/pair", from, new URLSearchParams({ code, key }).toString());
  if (page.status !== 200) throw new Error(`approval answered ${page.status}`);
  for (;;) {
    const poll = JSON.parse((await call(port, "GET", `/api/radio/pair/poll?code=${code}`, from)).text);
    if (poll.token) return poll.token;
    await new Promise((done) => setTimeout(done, 20));
  }
}

/** Pairs `count` devices, a few at a time, eight from each of six addresses a /24 under
 * 127.100.0.0/15; resolves to their tokens. A device holds one radio session, so every
 * simulated radio needs its own. */
export async function pairDevices(port, key, count, parallel = 32) {
  const tokens = [];
  let next = 0;
  await Promise.all(
    Array.from({ length: parallel }, async () => {
      while (next < count) {
        const j = next++;
        const range = Math.floor(j / 48);
        const from = `127.${100 + Math.floor(range / 250)}.${range % 250}.${1 + Math.floor((j % 48) / 8)}`;
        tokens.push(await pairFrom(port, key, from));
      }
    }),
  );
  return tokens;
}
