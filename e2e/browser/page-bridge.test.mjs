// The page script that both hosts add to every document (src/shell/page_bridge.js), in Chromium
// against the host's message contract over each web engine's transport: calls go out as
// { id, cmd, args } with args as JSON text, answers come back as { id, ok, value | error } and
// events as { event, payload }. The engine's side of each transport (WebView2's
// window.chrome.webview, WebKitGTK's script message handler and the host's call of the page's
// receiving function) is a stand-in that hands each message to the test, which answers as the
// host would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./support/browser.mjs";

// The application's origin as WebView2 serves it. WebKitGTK's own scheme cannot be served in
// Chromium; its transport is checked here under the same origin (the desktop suite runs it under
// its own).
const ORIGIN = "http://quenvale.localhost";
const script = readFileSync(fileURLToPath(new URL("../../src/shell/page_bridge.js", import.meta.url)), "utf8");
// As the hosts compose it: the page side, given the application's origin and the transport.
const pageScript = (transport) => `(${script})(${JSON.stringify(ORIGIN)}, ${JSON.stringify(transport)});`;

// What each engine offers a page. Every stand-in sends with window.__toHost(text) and takes the
// host's messages through window.__fromHost(text).
const TRANSPORTS = {
  // WebView2: postMessage to the host and "message" events from it.
  webview2: () => {
    const handlers = [];
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: (message) => window.__toHost(JSON.stringify(message)),
      addEventListener: (type, handler) => type === "message" && handlers.push(handler),
    };
    window.__fromHost = (text) => handlers.forEach((h) => h({ data: JSON.parse(text) }));
  },
  // WebKitGTK: the "quenvale" script message handler, whose reply carries nothing; the host
  // runs the page's receiving function with the message's JSON text.
  webkit: () => {
    window.webkit = { messageHandlers: { quenvale: {
      postMessage: (message) => {
        window.__toHost(JSON.stringify(message));
        return Promise.resolve(undefined);
      },
    } } };
    window.__fromHost = (text) => window.__QUENVALE_SHELL_RECEIVE__(text);
  },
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

// A page at `url` with the transport's stand-in and the bridge for `transport`;
// `answer(message)` gives the host's reply (an object without the id, or undefined for none).
// Resolves to { page, sent, deliver }.
async function bridgePage(transport, url, answer = () => ({ ok: true, value: null }), standIn = transport) {
  const page = await browser.newPage();
  const sent = [];
  const deliver = (message) => page.evaluate((text) => window.__fromHost(text), JSON.stringify(message));
  await page.exposeFunction("__toHost", (text) => {
    const message = JSON.parse(text);
    sent.push(message);
    const reply = answer(message);
    if (reply) setImmediate(() => deliver({ id: message.id, ...reply }).catch(() => {}));
  });
  await page.addInitScript(TRANSPORTS[standIn]);
  await page.addInitScript(pageScript(transport));
  await page.route(/^http:\/\/[^/]*\.localhost\//, (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><title>page</title>" }));
  await page.goto(url);
  return { page, sent, deliver };
}

for (const transport of Object.keys(TRANSPORTS)) {
  test(`${transport}: the application's page gets one frozen bridge whose calls round-trip through web messages`, async () => {
    const { page, sent } = await bridgePage(transport, `${ORIGIN}/index.html`, (m) =>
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

  test(`${transport}: answers settle the call they name, in any order, and stray answers are ignored`, async () => {
    const { page, sent, deliver } = await bridgePage(transport, `${ORIGIN}/`, () => undefined);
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

  test(`${transport}: events reach their listeners until they unlisten`, async () => {
    const { page, sent, deliver } = await bridgePage(transport, `${ORIGIN}/index.html`);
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

  test(`${transport}: a document of any other origin gets no bridge`, async () => {
    for (const url of ["http://other.localhost/index.html", "http://quenvale.localhost.evil.localhost/"]) {
      const { page, sent } = await bridgePage(transport, url);
      assert.equal(await page.evaluate(() => typeof window.__QUENVALE_SHELL__), "undefined", url);
      assert.deepEqual(sent, []);
      await page.close();
    }
  });

  test(`${transport}: a drag region's press starts the window's drag once, and a right-click asks for no menu`, async () => {
    const { page, sent } = await bridgePage(transport, `${ORIGIN}/index.html`);
    await page.evaluate(() => {
      document.body.innerHTML =
        '<div id="bar" data-shell-drag-region="true" style="width:200px;height:40px"><span id="label">FD</span></div>';
    });
    const box = await page.locator("#bar").boundingBox();
    await page.mouse.click(box.x + 150, box.y + 20, { clickCount: 2 });
    await page.locator("#label").click();
    await page.locator("#bar").click({ button: "right", position: { x: 150, y: 20 } });
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.getElementById("bar").dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
    // The double press's second press and the press inside the region send nothing.
    assert.deepEqual(sent.map((m) => m.cmd), ["window:start_dragging"]);
    await page.close();
  });
}

test("a page whose engine offers another transport, or none by that name, gets no bridge", async () => {
  for (const [transport, standIn] of [["webkit", "webview2"], ["webview2", "webkit"], ["__proto__", "webkit"], ["toString", "webview2"]]) {
    const { page, sent } = await bridgePage(transport, `${ORIGIN}/index.html`, undefined, standIn);
    assert.equal(await page.evaluate(() => typeof window.__QUENVALE_SHELL__), "undefined", transport);
    assert.deepEqual(sent, []);
    await page.close();
  }
});
