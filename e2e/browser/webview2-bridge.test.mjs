// The page script that the Windows host adds to every document (src/platform/windows/
// script_bridge.js), in Chromium against the web-message contract of the host: calls go out as
// { id, cmd, args } with args as JSON text, answers come back as { id, ok, value | error } and
// events as { event, payload }. The page's window.chrome.webview is a stand-in that hands each
// message to the test, which answers as the host would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./support/browser.mjs";

const ORIGIN = "http://quenvale.localhost";
const script = readFileSync(fileURLToPath(new URL("../../src/platform/windows/script_bridge.js", import.meta.url)), "utf8");
// As the host composes it: the page side, given the application's origin.
const pageScript = `(${script})(${JSON.stringify(ORIGIN)});`;

// What the runtime offers a page: postMessage to the host and "message" events from it.
const webviewStandIn = () => {
  const handlers = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: (message) => window.__toHost(JSON.stringify(message)),
    addEventListener: (type, handler) => type === "message" && handlers.push(handler),
  };
  window.__fromHost = (text) => handlers.forEach((h) => h({ data: JSON.parse(text) }));
};

// Resolves once `done()` holds (the page's messages reach the test asynchronously).
async function until(done, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

// A page at `url` with the stand-in and the bridge; `answer(message)` gives the host's reply
// (an object without the id, or undefined for none). Resolves to { page, sent, deliver }.
async function bridgePage(url, answer = () => ({ ok: true, value: null })) {
  const page = await browser.newPage();
  const sent = [];
  const deliver = (message) => page.evaluate((text) => window.__fromHost(text), JSON.stringify(message));
  await page.exposeFunction("__toHost", (text) => {
    const message = JSON.parse(text);
    sent.push(message);
    const reply = answer(message);
    if (reply) setImmediate(() => deliver({ id: message.id, ...reply }).catch(() => {}));
  });
  await page.addInitScript(webviewStandIn);
  await page.addInitScript(pageScript);
  await page.route(/^http:\/\/[^/]*\.localhost\//, (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><title>page</title>" }));
  await page.goto(url);
  return { page, sent, deliver };
}

test("the application's page gets one frozen bridge whose calls round-trip through web messages", async () => {
  const { page, sent } = await bridgePage(`${ORIGIN}/index.html`, (m) =>
    m.cmd === "echo" ? { ok: true, value: JSON.parse(m.args) } : { ok: false, error: `${m.cmd} refused` });
  const shape = await page.evaluate(() => {
    const d = Object.getOwnPropertyDescriptor(window, "__QUENVALE_SHELL__");
    return { writable: d.writable, enumerable: d.enumerable, frozen: Object.isFrozen(d.value),
      members: Object.keys(d.value).sort() };
  });
  assert.deepEqual(shape, { writable: false, enumerable: false, frozen: true, members: ["invoke", "listen", "unlisten"] });

  const results = await page.evaluate(async () => {
    const shell = window.__QUENVALE_SHELL__;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    return {
      echo: await settle(shell.invoke("echo", { volume: 0.5, name: "Ä 1" })),
      bare: await settle(shell.invoke("echo")),
      refused: await settle(shell.invoke("quit_app")),
      unserialisable: await settle(shell.invoke("echo", { n: 1n })),
    };
  });
  assert.deepEqual(results.echo, { value: { volume: 0.5, name: "Ä 1" } });
  assert.deepEqual(results.bare, { value: {} });
  assert.deepEqual(results.refused, { error: "quit_app refused" });
  assert.equal(typeof results.unserialisable.error, "string");
  // Three messages: the unserialisable call never left the page.
  assert.deepEqual(sent, [
    { id: 1, cmd: "echo", args: '{"volume":0.5,"name":"Ä 1"}' },
    { id: 2, cmd: "echo", args: "{}" },
    { id: 3, cmd: "quit_app", args: "{}" },
  ]);
  await page.close();
});

test("answers settle the call they name, in any order, and stray answers are ignored", async () => {
  const { page, sent, deliver } = await bridgePage(`${ORIGIN}/`, () => undefined);
  await page.evaluate(() => {
    window.__settled = [];
    for (const name of ["a", "b", "c"]) {
      window.__QUENVALE_SHELL__.invoke(name).then(
        (v) => window.__settled.push([name, v]), (e) => window.__settled.push([name, `error: ${e}`]));
    }
  });
  await until(() => sent.length === 3);
  assert.deepEqual(sent.map((m) => m.id), [1, 2, 3]);
  await deliver({ id: 3, ok: true, value: "third" });
  await deliver({ id: 99, ok: true, value: "nobody's" });
  await deliver({ id: 1, ok: false, error: "first failed" });
  await deliver({ id: 2, ok: "yes" });
  await deliver({ id: 3, ok: true, value: "again" });
  await page.waitForFunction(() => window.__settled.length === 3);
  assert.deepEqual(await page.evaluate(() => window.__settled), [
    ["c", "third"], ["a", "error: first failed"], ["b", "error: invalid reply"]]);
  await page.close();
});

test("events reach their listeners until they unlisten", async () => {
  const { page, sent, deliver } = await bridgePage(`${ORIGIN}/index.html`);
  await page.evaluate(async () => {
    window.__heard = [];
    const shell = window.__QUENVALE_SHELL__;
    window.__unlisten = await shell.listen("ptt://press", (e) => window.__heard.push(["one", e]));
    await shell.listen("ptt://press", (e) => window.__heard.push(["two", e.payload]));
  });
  assert.deepEqual(sent.slice(0, 2).map((m) => [m.cmd, JSON.parse(m.args)]), [
    ["event:listen", { event: "ptt://press", handler: 1 }],
    ["event:listen", { event: "ptt://press", handler: 2 }],
  ]);
  await deliver({ event: "ptt://press", payload: null });
  await deliver({ event: "ptt://release", payload: null });
  await page.evaluate(() => window.__unlisten());
  await deliver({ event: "ptt://press", payload: { again: true } });
  await page.waitForFunction(() => window.__heard.length === 3);
  assert.deepEqual(await page.evaluate(() => window.__heard), [
    ["one", { event: "ptt://press", id: 1, payload: null }],
    ["two", null],
    ["two", { again: true }],
  ]);
  assert.deepEqual(JSON.parse(sent.at(-1).args), { event: "ptt://press", eventId: 1 });
  assert.equal(sent.at(-1).cmd, "event:unlisten");
  await page.close();
});

test("a document of any other origin gets no bridge", async () => {
  for (const url of ["http://other.localhost/index.html", "http://quenvale.localhost.evil.localhost/"]) {
    const { page, sent } = await bridgePage(url);
    assert.equal(await page.evaluate(() => typeof window.__QUENVALE_SHELL__), "undefined", url);
    assert.deepEqual(sent, []);
    await page.close();
  }
});
