// WebKit as a browser: Debian's MiniBrowser driven by WebKitWebDriver over plain W3C WebDriver
// (fetch over HTTP), on an Xvfb display of its own, since MiniBrowser has no headless mode.
//
//   import { launchWebKit } from "./support/webkit.mjs";
//   const wk = await launchWebKit({ width: 447, height: 844 }); // the page's size (content)
//   try {
//     await wk.navigate(`${origin}/`);                  // loads, then installs the console collector
//     await wk.waitFor(() => !!document.querySelector(".rad-screen"));
//     const text = await wk.execute((sel) => document.querySelector(sel).innerText, ".rad-screen");
//     const v = await wk.executeAsync(async (ms) => { await new Promise((r) => setTimeout(r, ms)); return ms; }, 50);
//     await wk.click("button[aria-label='Menu']");      // CSS selector or an element id from find()
//     await wk.hold("button[aria-label='Emergency']", 2000); // pointer down, wait, up
//     await wk.sendKeys("#key", "secret");
//     await wk.screenshot("/abs/file.png");               // the page's viewport as PNG
//     const { width, height } = await wk.windowRect();   // the window, toolbar included
//     await wk.setContentSize(844, 390);                  // resizes the window so the page gets that size
//     const main = await wk.currentWindow();
//     const handles = await wk.windows();                // e.g. after a tap opened a page
//     await wk.switchTo(handles.find((h) => h !== main)); await wk.closeWindow(); await wk.switchTo(main);
//     wk.consoleMessages();                              // [{ level, text, at }] collected so far
//   } finally {
//     await wk.close();                                  // ends the session, the driver and the display
//   }
//
// Functions passed to execute/executeAsync run in the page: they are sent as source text, so
// they must not use variables of the test; pass values as arguments (JSON-serialisable).
// `execute` awaits a returned promise too; `executeAsync` is the same with a longer script timeout.
// Errors thrown in the page reject with the page's message. Every process this starts is ended by
// its pid in close(), and also when the test process exits without calling it.
//
// Facts: MiniBrowser keeps its window at least 447 px wide and its toolbar takes 38 px, so a
// "phone" here is 447 px wide at the narrowest. There is no log endpoint (hence the collector,
// which sees only what is logged after navigate() returns). `mockCapture` (default on) gives a mock
// microphone (`--enable-mock-capture-devices=true`); getUserMedia is granted without a prompt.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { freePort } from "./ports.mjs";
import { stop, track } from "./processes.mjs";

export const miniBrowser = process.env.QV_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
export const webDriver = process.env.QV_WEBKITWEBDRIVER ?? "WebKitWebDriver";
const TOOLBAR = 38;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installed by navigate(): keeps what the page logs and its uncaught errors, for consoleMessages().
function consoleCollector() {
  if (window.__wkConsole) return;
  const kept = (window.__wkConsole = []);
  const text = (args) => args.map((a) => (a instanceof Error ? `${a.name}: ${a.message}` : typeof a === "object" ? safeJson(a) : String(a))).join(" ");
  function safeJson(a) {
    try {
      return JSON.stringify(a);
    } catch {
      return String(a);
    }
  }
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      kept.push({ level, text: text(args), at: Date.now() });
      original(...args);
    };
  }
  addEventListener("error", (e) => kept.push({ level: "pageerror", text: e.message, at: Date.now() }));
  addEventListener("unhandledrejection", (e) => kept.push({ level: "pageerror", text: text([e.reason]), at: Date.now() }));
}

async function startDisplay() {
  const xvfb = track(
    spawn("Xvfb", ["-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    }),
  );
  let stderr = "";
  xvfb.stderr.on("data", (d) => (stderr += d));
  const started = Date.now();
  try {
    const display = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`Xvfb did not start:\n${stderr}`)), 10_000);
      xvfb.stdio[3].on("data", (d) => {
        clearTimeout(timer);
        resolve(`:${d.toString().trim()}`);
      });
      xvfb.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb exited with ${code}:\n${stderr}`));
      });
    });
    return { xvfb, display };
  } catch (error) {
    // A server that is slow rather than dead would keep this test process (and with it the
    // whole run) alive through its pipes: it is ended before the failure is reported.
    await stop(xvfb);
    throw new Error(`${error.message}(after ${Date.now() - started} ms)`);
  }
}

class WebKitError extends Error {}

export class WebKit {
  constructor({ xvfb, driver, base, session, driverLog }) {
    this.xvfb = xvfb;
    this.driver = driver;
    this.base = base;
    this.session = session;
    this.driverLog = driverLog;
    this.collected = [];
  }

  async call(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json?.value?.error) throw new WebKitError(`${method} ${path}: ${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  /** Loads `url` (waits for its load event) and installs the console collector. */
  async navigate(url) {
    await this.call("POST", "/url", { url });
    await this.execute(consoleCollector);
  }

  /** Runs `fn` (a function or a script body) in the page with `args`; its result, promises awaited. */
  async execute(fn, ...args) {
    const script = typeof fn === "function" ? `return (${fn}).apply(null, arguments);` : fn;
    return this.call("POST", "/execute/sync", { script, args });
  }

  /** Like execute(), through the asynchronous endpoint: `fn` may return a promise. */
  async executeAsync(fn, ...args) {
    const body = typeof fn === "function" ? `(${fn}).apply(null, args)` : `(async () => { ${fn} })()`;
    const script =
      `const done = arguments[arguments.length - 1]; const args = Array.prototype.slice.call(arguments, 0, -1);` +
      `Promise.resolve().then(() => ${body}).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ error: String(e && e.message || e) }));`;
    const result = await this.call("POST", "/execute/async", { script, args });
    if (result && "error" in result) throw new WebKitError(`in the page: ${result.error}`);
    return result?.ok;
  }

  /** Polls `fn` in the page until it returns something truthy; returns that. */
  async waitFor(fn, { timeout = 15_000, interval = 100, args = [], message } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await this.execute(fn, ...args);
        if (last) return last;
      } catch (error) {
        last = error.message;
      }
      if (Date.now() > end) throw new WebKitError(message ?? `timed out waiting for ${String(fn).slice(0, 200)} (last: ${last})`);
      await sleep(interval);
    }
  }

  /** The element id of the first match of a CSS selector (throws when there is none). */
  async find(selector) {
    const found = await this.call("POST", "/element", { using: "css selector", value: selector });
    return found[ELEMENT];
  }

  async #element(target) {
    return target.startsWith?.("element:") ? target.slice(8) : this.find(target);
  }

  /** Clicks an element (CSS selector or "element:" + id) as a user does: a real pointer click. */
  async click(target) {
    await this.call("POST", `/element/${await this.#element(target)}/click`, {});
  }

  /** Types `text` into an element. */
  async sendKeys(target, text) {
    await this.call("POST", `/element/${await this.#element(target)}/value`, { text });
  }

  /** Presses the pointer on an element's centre, keeps it down for `ms`, releases it. */
  async hold(target, ms) {
    const origin = { [ELEMENT]: await this.#element(target) };
    await this.call("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", x: 0, y: 0, origin, duration: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pause", duration: ms },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
  }

  /** Writes a PNG of the current page's viewport to `file` (and returns its bytes). */
  async screenshot(file) {
    const png = Buffer.from(await this.call("GET", "/screenshot"), "base64");
    if (file) writeFileSync(file, png);
    return png;
  }

  /** The window's rectangle { x, y, width, height }, toolbar included. */
  windowRect() {
    return this.call("GET", "/window/rect");
  }

  setWindowRect(rect) {
    return this.call("POST", "/window/rect", rect);
  }

  /** Sizes the window so that the page gets `width` x `height` (width at least 447). */
  async setContentSize(width, height) {
    await this.setWindowRect({ width, height: height + TOOLBAR });
    return this.execute(() => [innerWidth, innerHeight]);
  }

  /** The current window's handle. */
  currentWindow() {
    return this.call("GET", "/window");
  }

  /** Every window's handle. */
  windows() {
    return this.call("GET", "/window/handles");
  }

  /** Opens a new window and returns its handle (it does not switch to it). */
  async newWindow() {
    return (await this.call("POST", "/window/new", { type: "window" })).handle;
  }

  /** Waits until a window other than those in `known` appears; returns its handle. */
  async waitForNewWindow(known, timeout = 15_000) {
    const end = Date.now() + timeout;
    for (;;) {
      const fresh = (await this.windows()).find((h) => !known.includes(h));
      if (fresh) return fresh;
      if (Date.now() > end) throw new WebKitError("no new window opened");
      await sleep(100);
    }
  }

  switchTo(handle) {
    return this.call("POST", "/window", { handle });
  }

  /** Closes the current window; switch to another before the next command. */
  closeWindow() {
    return this.call("DELETE", "/window");
  }

  /** What the current page logged since navigate(), with its uncaught errors. */
  async consoleMessages() {
    const fresh = await this.execute(() => (window.__wkConsole ?? []).splice(0));
    this.collected.push(...fresh);
    return this.collected;
  }

  /** Ends the session, then the driver and the display (each by its pid). Safe to call twice. */
  async close() {
    if (this.closed) return;
    this.closed = true;
    await Promise.race([fetch(`${this.base}/session/${this.session}`, { method: "DELETE" }).catch(() => {}), sleep(5000)]);
    await stop(this.driver);
    await stop(this.xvfb);
  }
}

/**
 * Starts a display, the driver on a free port and a MiniBrowser session whose page is `width` x
 * `height`; `args` are more MiniBrowser options, `env` more variables of its environment (a
 * PulseAudio server's, with `mockCapture` off). Resolves to a WebKit.
 */
export async function launchWebKit({ width = 447, height = 844, mockCapture = true, args = [], env = {} } = {}) {
  const { xvfb, display } = await startDisplay();
  let driver;
  try {
    const port = await freePort();
    driver = track(
      spawn(webDriver, [`--port=${port}`], {
        // Under Xvfb WebKit paints with Mesa's software GL, whose rasterizer crashed the web
        // process's painting thread (SkiaGPUWorker) under load, ending the session as "page crash
        // or hang"; painting on the CPU, as the desktop host has its web view do, draws the same.
        env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1", ...env, DISPLAY: display, GDK_BACKEND: "x11" },
        stdio: ["ignore", "pipe", "pipe"],
        detached: true,
      }),
    );
    let driverLog = "";
    driver.stdout.on("data", (d) => (driverLog += d));
    driver.stderr.on("data", (d) => (driverLog += d));
    const base = `http://127.0.0.1:${port}`;
    const browserArgs = ["--automation", ...(mockCapture ? ["--enable-media-stream=true", "--enable-mock-capture-devices=true"] : []), ...args];
    const capabilities = {
      alwaysMatch: {
        browserName: "MiniBrowser",
        acceptInsecureCerts: true,
        "webkitgtk:browserOptions": { binary: miniBrowser, args: browserArgs },
      },
    };
    let session;
    for (const end = Date.now() + 15_000; !session; ) {
      try {
        const res = await fetch(`${base}/session`, { method: "POST", body: JSON.stringify({ capabilities }) });
        const json = await res.json();
        if (json.value?.error) throw new WebKitError(`new session: ${json.value.error}: ${json.value.message}`);
        session = json.value.sessionId;
      } catch (error) {
        if (error instanceof WebKitError || Date.now() > end) throw new Error(`${error.message}\n${driverLog}`);
        await sleep(100); // the driver is not listening yet
      }
    }
    const wk = new WebKit({ xvfb, driver, base, session, driverLog: () => driverLog });
    await wk.call("POST", "/timeouts", { script: 60_000 });
    await wk.setContentSize(width, height);
    return wk;
  } catch (error) {
    await stop(driver);
    await stop(xvfb);
    throw error;
  }
}
