// The radio face in Chromium: its geometry and computed styles measured from the DOM, a
// screenshot of every kind of screen (kept under build/test-artefacts/face), every control by
// pointer and keyboard, reduced motion, the hidden radio, the window's clear edges, and web mode
// at phone sizes; and in Chromium and WebKit, every LCD text inside its line at each zoom of web
// mode, and web mode at a phone's two orientations.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./support/browser.mjs";
import { serveStatic } from "./support/static-server.mjs";
import { launchWebKit } from "./support/webkit.mjs";

const out = fileURLToPath(new URL("../out", import.meta.url));
const artefacts = fileURLToPath(new URL("../../build/test-artefacts/face", import.meta.url));
let server;
let browser;

before(async () => {
  mkdirSync(artefacts, { recursive: true });
  server = await serveStatic(join(out, "pages"));
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// The overlay window's size; `shell` keeps web mode off as inside the desktop shell.
async function facePage({ width = 240, height = 660, hash = "screen=idle", shell = true, reducedMotion = "no-preference" } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  // Counts wake-lock requests (headless Chromium may refuse them; the count is what matters).
  await page.addInitScript(() => {
    window.wakeLockRequests = [];
    const lock = navigator.wakeLock;
    if (lock) {
      const request = lock.request.bind(lock);
      lock.request = (type) => {
        window.wakeLockRequests.push(type);
        return request(type);
      };
    }
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.emulateMedia({ reducedMotion });
  await page.goto(`${server.origin}/face.html${shell ? "?shell" : ""}#${hash}`);
  await page.waitForSelector(".rad-radio");
  await page.evaluate(() => document.fonts.ready);
  page.errors = errors;
  return page;
}

const show = (page, hash) =>
  page.evaluate(async (h) => {
    location.hash = h;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, hash);

// Boxes relative to the radio's top-left corner.
const boxes = (page, selectors) =>
  page.evaluate((list) => {
    const origin = document.querySelector(".rad-radio").getBoundingClientRect();
    return Object.fromEntries(
      list.map((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return [sel, [r.left - origin.left, r.top - origin.top, r.width, r.height].map((v) => Math.round(v * 10) / 10)];
      }),
    );
  }, selectors);

test("the radio's geometry, outline and look, measured from the DOM", async () => {
  const page = await facePage();
  try {
    const geometry = {
      ".rad-radio": [0, 0, 220, 648],
      ".rad-antenna-whip": [13, 4, 15, 62],
      ".rad-antenna-tip": [18.4, 2, 5, 5],
      ".rad-antenna-collar": [9, 46, 23, 26],
      ".rad-chassis": [0, 64, 220, 584],
      ".rad-hs-emergency": [38, 72, 44, 58],
      ".rad-hs-knobs": [94, 72, 100, 58],
      ".rad-hs-screen": [26, 174, 168, 172],
      ".rad-hs-ptt": [0, 194, 18, 234],
      ".rad-hs-nav": [26, 352, 168, 46],
      ".rad-hs-keypad": [24, 404, 172, 176],
      ".rad-leds": [24, 584, 172, 16],
      ".rad-quit": [24, 606, 56, 26],
      ".rad-topdeck": [0, 64, 220, 66],
      ".rad-seam": [0, 130, 220, 2],
      ".rad-grille": [40, 138, 140, 28],
      ".rad-screen-bezel": [20, 170, 180, 180],
      ".rad-grip--l": [0, 434, 8, 146],
      ".rad-grip--r": [212, 184, 8, 396],
      ".rad-mic-port": [96, 602, 28, 8],
      ".rad-plate": [98, 618, 88, 16],
      ".rad-screw--tl": [8, 118, 7, 7],
      ".rad-screw--br": [205, 598, 7, 7],
      ".rad-key": [24, 404, 52, 38],
      ".rad-nav__pad": [87, 352, 46, 46],
      ".rad-nav__deafen": [54.5, 363, 24, 24],
      ".rad-nav__select": [100, 365, 20, 20],
      ".rad-nav__dir--down": [102, 384, 16, 14],
      // The cap is 44 by 44, squashed to 86 % of its height about its centre.
      ".rad-knob--chan .rad-knob__cap": [150, 75.1, 44, 37.8],
      ".rad-emer__cap": [38, 72, 44, 44],
      ".rad-ptt": [0, 194, 18, 234],
    };
    assert.deepEqual(await boxes(page, Object.keys(geometry)), geometry);
    // The outline reported as the hit rectangle, the antenna tip to the chassis' bottom, with
    // its parts in whole pixels: whip, tip, chassis, collar.
    assert.deepEqual(await page.evaluate(() => window.faceTest.hitRects), [{
      x: 0, y: 2, width: 220, height: 646,
      parts: [
        { x: 13, y: 4, width: 15, height: 62 },
        { x: 18, y: 2, width: 6, height: 5 },
        { x: 0, y: 64, width: 220, height: 584 },
        { x: 9, y: 46, width: 23, height: 26 },
      ],
    }]);

    const styles = await page.evaluate(() => {
      const cs = (sel, ...props) => {
        const s = getComputedStyle(document.querySelector(sel));
        return props.map((p) => s.getPropertyValue(p)).join(" | ");
      };
      return {
        page: cs("html", "margin", "overflow", "background-color") + " / " + cs("body", "margin", "padding", "overflow", "background-color"),
        scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
        font: document.fonts.check('30px "Geist Mono Variable"') && cs(".rad-lcd-main", "font-family").startsWith('"Geist Mono Variable"'),
        lcd: cs(".rad-screen", "color", "text-transform", "border-radius"),
        main: cs(".rad-lcd-main", "font-size", "letter-spacing"),
        foot: cs(".rad-lcd-foot", "white-space", "font-size"),
        mic: cs(".rad-lamp:nth-child(3)", "opacity") + " " + cs(".rad-led--mic", "background-color"),
        tx: cs(".rad-lamp:nth-child(1)", "opacity"),
        root: cs(".rad-radio", "pointer-events", "cursor"),
        chassis: cs(".rad-chassis", "pointer-events", "border-top-left-radius", "border-bottom-left-radius"),
        key: cs(".rad-key", "cursor", "border-radius"),
      };
    });
    assert.deepEqual(styles, {
      page: "0px | hidden | rgba(0, 0, 0, 0) / 0px | 0px | hidden | rgba(0, 0, 0, 0)",
      scroll: [240, 660],
      font: true,
      lcd: "rgb(255, 179, 43) | uppercase | 4px",
      main: "21px | 0.5px",
      foot: "pre | 10px",
      mic: "1 rgb(255, 179, 43)",
      tx: "0.45",
      root: "none | grab",
      chassis: "auto | 15px | 12px",
      key: "pointer | 6px",
    });

    // Locked: no drag regions, and the default arrow over the radio.
    await show(page, "screen=idle&locked=1");
    const locked = await page.evaluate(() => [
      document.querySelectorAll("[data-shell-drag-region]").length,
      ...[".rad-radio", ".rad-chassis", ".rad-hs-screen"].map((sel) => getComputedStyle(document.querySelector(sel)).cursor),
    ]);
    assert.deepEqual(locked, [0, "default", "default", "default"]);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("every kind of screen renders; screenshots are kept", async () => {
  const page = await facePage();
  try {
    const names = await page.evaluate(() => [...document.querySelectorAll(".rad-screen")].length);
    assert.equal(names, 1);
    const kinds = ["idle", "idle-deafened", "tx", "tx-secure", "denied-secure", "rx", "rx-many", "whisper", "denied", "emergency", "nomic", "entry",
      "entry-low", "linking", "linking-refused", "offline", "blocked", "blocked-link", "update", "pairing", "menu", "setup", "setup-found", "idle-tilde",
      "offline-elsewhere", "settings-not-kept", "idle-again", "idle-low", "offline-low"];
    const seen = {};
    for (const kind of kinds) {
      await show(page, `screen=${kind}${kind.startsWith("idle-") ? "&deaf=1&dev=1" : ""}`);
      seen[kind] = await page.evaluate(() => ({
        panel: document.querySelector(".rad-screen").className,
        text: document.querySelector(".rad-screen__inner").innerText.replace(/\s+/g, " ").trim(),
      }));
      assert.ok(seen[kind].text.length > 0, kind);
      await page.screenshot({ path: join(artefacts, `chromium-${kind}.png`), omitBackground: true });
    }
    await show(page, "screen=idle&adjust=vol");
    await page.screenshot({ path: join(artefacts, "chromium-idle-adjust.png"), omitBackground: true });
    assert.match(seen.denied.panel, /is-flashing/);
    assert.match(seen.tx.panel, /is-warning/);
    assert.match(seen.offline.panel, /is-offline/);
    assert.match(seen.emergency.panel, /is-emergency/);
    assert.match(seen.idle.text, /PRESS T TO TALK/);
    assert.match(seen["idle-again"].text, /PRESS T AGAIN/);
    for (const kind of ["idle-low", "offline-low"]) assert.match(seen[kind].text, /(^|[^0-9])92\.600/, kind);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("reduced motion: a denied screen shows its body steadily and hiding happens at once", async () => {
  for (const reducedMotion of ["no-preference", "reduce"]) {
    const page = await facePage({ hash: "screen=denied", reducedMotion });
    try {
      const still = reducedMotion === "reduce";
      const body = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector(".rad-lcd-body"));
        return { name: s.animationName, opacity: s.opacity };
      });
      assert.deepEqual(body, still ? { name: "none", opacity: "1" } : { name: "rad-flash", opacity: body.opacity });
      await show(page, "screen=denied&hidden=1");
      const top = await page.evaluate(() => document.querySelector(".rad-antenna-tip").getBoundingClientRect().top);
      if (still) assert.equal(top, 662, "hidden at once, by the viewport's height");
      else assert.ok(top < 662, `still sliding: ${top}`);
      await page.waitForFunction(() => document.querySelector(".rad-antenna-tip").getBoundingClientRect().top === 662);
      // The hit rectangle left the window at the change and followed the slide to its end.
      const rects = await page.evaluate(() => window.faceTest.hitRects);
      const last = rects.at(-1);
      assert.deepEqual({ ...last, parts: undefined }, { x: 0, y: 662, width: 220, height: 646, parts: undefined });
      assert.deepEqual(last.parts.map((p) => p.y), [664, 662, 724, 706], 'the parts went down with it');
      assert.ok(rects.slice(1).every((r) => r.y >= 660 && r.parts.every((p) => p.y >= 660)), JSON.stringify(rects));
      // An active emergency cap: pulsing, or with reduced motion its peak glow held steadily.
      await show(page, "screen=idle&emergency=1");
      const glows = [];
      for (let i = 0; i < 4; i++) {
        glows.push(await page.evaluate(() => getComputedStyle(document.querySelector(".rad-emer__cap")).boxShadow));
        await page.waitForTimeout(110);
      }
      if (still) assert.deepEqual(new Set(glows).size === 1 && /rgba\(255, 106, 18, 0\.75\) 0px 0px 12px 3px/.test(glows[0]), true, glows[0]);
      else assert.ok(new Set(glows).size > 1, glows.join(" / "));
    } finally {
      await page.close();
    }
  }
});

test("every control works by pointer and by keyboard, with the amber focus ring", async () => {
  const page = await facePage();
  try {
    const lcd = () => page.evaluate(() => document.querySelector(".rad-screen__inner").innerText.replace(/\s+/g, " ").trim());
    const centre = async (sel) => {
      const b = await page.locator(sel).first().boundingBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    };
    // Keypad by pointer: digits show on the entry screen; * clears.
    for (const key of ["1", "0", "6"]) await page.getByRole("button", { name: key, exact: true }).dispatchEvent("pointerdown");
    assert.match(await lcd(), /106/);
    await page.getByRole("button", { name: "* CLR" }).dispatchEvent("pointerdown");
    assert.match(await lcd(), /PRESS T TO TALK/);

    // By keyboard, in the order of the hot-spots, each stop with a 1 px amber outline 1 px out.
    const ring = () =>
      page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return [document.activeElement.getAttribute("aria-label"), s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
      });
    const stops = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      stops.push(await ring());
    }
    assert.deepEqual(
      stops,
      ["Volume", "Channel", "Emergency", "Menu", "Deafen"].map((name) => [name, "solid", "1px", "rgb(255, 179, 43)", "1px"]),
    );
    await page.getByRole("slider", { name: "Volume" }).focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const vol = page.getByRole("slider", { name: "Volume" });
    assert.equal(await vol.getAttribute("aria-valuenow"), "70");
    assert.match(await lcd(), /VOLUME 70%/);
    await page.keyboard.press("Tab");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.getByRole("spinbutton", { name: "Channel" }).getAttribute("aria-valuenow"), "2");

    // VOL by dragging around its centre (a quarter turn clockwise from the top: +90 degrees).
    const [vx, vy] = await centre(".rad-knob--vol .rad-knob__cap");
    await page.mouse.move(vx, vy - 15);
    await page.mouse.down();
    await page.mouse.move(vx + 15, vy, { steps: 6 });
    await page.mouse.up();
    assert.equal(await vol.getAttribute("aria-valuenow"), "100");
    // CH by the wheel.
    const [cx, cy] = await centre(".rad-knob--chan");
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.querySelector(".rad-knob--chan").getAttribute("aria-valuenow") === "3");

    // Talk button held by the pointer, also when the pointer leaves it.
    const [px, py] = await centre(".rad-ptt");
    await page.mouse.move(px, py);
    await page.mouse.down();
    await page.mouse.move(px + 80, py);
    assert.equal(await page.locator(".rad-ptt").getAttribute("class"), "rad-ptt is-active");
    await page.mouse.up();
    assert.equal(await page.locator(".rad-ptt").getAttribute("class"), "rad-ptt");

    // Emergency: a tap raises it; a 1.6 s hold clears it.
    const [ex, ey] = await centre(".rad-emer");
    await page.mouse.move(ex, ey);
    await page.mouse.down();
    await page.mouse.up();
    assert.match(await page.locator(".rad-emer").getAttribute("class"), /is-active/);
    await page.mouse.down();
    await page.waitForTimeout(400);
    assert.match(await page.locator(".rad-emer").getAttribute("class"), /is-holding/);
    await page.waitForTimeout(1200);
    await page.mouse.up();
    assert.equal(await page.locator(".rad-emer").getAttribute("class"), "rad-emer");

    // Deafen by Enter; QUIT arms, and its confirmation outside the shell only disarms it.
    await page.getByRole("button", { name: "Deafen" }).focus();
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("button", { name: "Deafen" }).getAttribute("aria-pressed"), "true");
    const quit = page.locator(".rad-quit");
    await quit.click();
    assert.equal(await quit.innerText(), "CONFIRM?");
    await page.waitForTimeout(300);
    await quit.click();
    await page.waitForFunction(() => document.querySelector(".rad-quit").textContent === "QUIT");
    assert.equal(await page.evaluate(() => window.faceTest.quits), 1);

    // No control is a drag region; the bare chassis is.
    const drag = await page.evaluate(() => {
      const at = (x, y) => document.elementFromPoint(x, y);
      return [at(50, 420).closest("button") !== null, at(50, 420).hasAttribute("data-shell-drag-region"), at(110, 150).className, at(110, 150).hasAttribute("data-shell-drag-region")];
    });
    assert.deepEqual(drag, [true, false, "rad-chassis", true]);
    assert.deepEqual(page.errors, []);
  } finally {
    await page.close();
  }
});

test("web mode fits the radio to phone windows and holds a wake lock", async () => {
  for (const [width, height, zoom] of [
    [400, 900, 1],
    [220, 400, Math.min(188 / 220, 368 / 648)],
    [60, 80, 1],
  ]) {
    const page = await facePage({ width, height, shell: false });
    try {
      const got = await page.evaluate(() => ({
        web: document.documentElement.classList.contains("is-web"),
        zoom: Number(document.documentElement.style.getPropertyValue("--rad-web-zoom")),
        box: document.querySelector(".rad-radio").getBoundingClientRect().toJSON(),
        scroll: document.scrollingElement.scrollHeight <= innerHeight,
        pointer: getComputedStyle(document.querySelector(".rad-radio")).pointerEvents,
        wakeLock: window.wakeLockRequests,
      }));
      assert.equal(got.web, true);
      assert.deepEqual(got.wakeLock, ["screen"]);
      assert.ok(Math.abs(got.zoom - zoom) < 1e-9, `${width}x${height}: ${got.zoom}`);
      assert.equal(got.pointer, "auto");
      assert.ok(got.scroll, "no scrolling");
      if (zoom < 1) {
        // Zoomed and centred in the window.
        assert.ok(Math.abs(got.box.width - 220 * zoom) < 0.5 && Math.abs(got.box.height - 648 * zoom) < 0.5, JSON.stringify(got.box));
        assert.ok(Math.abs(got.box.x + got.box.width / 2 - width / 2) < 1, JSON.stringify(got.box));
        await page.screenshot({ path: join(artefacts, `chromium-web-${width}x${height}.png`) });
      }
    } finally {
      await page.close();
    }
  }
  const shell = await facePage({ width: 400, height: 900, shell: true });
  try {
    assert.deepEqual(await shell.evaluate(() => [document.documentElement.classList.contains("is-web"), window.wakeLockRequests]), [false, []]);
  } finally {
    await shell.close();
  }
});

// Runs in the page (either engine): every line of every LCD case against its box at one zoom of
// web mode, once the radio's font is loaded. The tag (at most eight characters in every case)
// is never cut: what gives way is beside it.
async function measureLcdCases(zoom) {
  const html = document.documentElement;
  html.classList.add("is-web");
  html.style.setProperty("--rad-web-zoom", String(zoom));
  await document.fonts.ready;
  const lines = [".rad-lcd-main", ".rad-lcd-sub", ".rad-lcd-foot", ".rad-lcd-speaker", ".rad-lcd-row__key", ".rad-lcd-row__val",
    ".rad-lcd-top", ".rad-lcd-flags", ".rad-lcd-flags > span", ".rad-lcd-ver", ".rad-lcd-bar"];
  const problems = [];
  const cases = document.querySelectorAll("[data-case]");
  for (const c of cases) {
    const name = c.getAttribute("data-case");
    for (const sel of lines) {
      for (const el of c.querySelectorAll(sel)) {
        if (el.scrollWidth > el.clientWidth) problems.push(`${name}: ${sel} "${el.textContent}" ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    const body = c.querySelector(".rad-lcd-body");
    if (body.scrollHeight > body.clientHeight) problems.push(`${name}: body ${body.scrollHeight} > ${body.clientHeight} high`);
    const tag = c.querySelector(".rad-lcd-tag");
    if (tag.clientWidth + 1 < tag.scrollWidth || tag.textContent.includes("\u2026")) problems.push(`${name}: tag "${tag.textContent}" cut to ${tag.clientWidth}`);
  }
  return { font: document.fonts.check('10px "Geist Mono Variable"'), cases: cases.length, problems };
}

const ZOOMS = [1, 0.78, 0.6];

// Measures the LCD cases at each zoom through `measure` (the engine's way of running it).
async function assertLcdCasesFit(measure) {
  for (const zoom of ZOOMS) {
    const got = await measure(zoom);
    assert.ok(got.font && got.cases > 100, JSON.stringify(got));
    assert.deepEqual(got.problems, [], `zoom ${zoom}`);
  }
}

test("every LCD text stays inside its line at every zoom of web mode, in Chromium and WebKit", async (t) => {
  await t.test("Chromium", async () => {
    const page = await browser.newPage({ viewport: { width: 447, height: 844 } });
    try {
      await page.goto(`${server.origin}/face.html?lcd`);
      await page.waitForSelector("[data-case]");
      await assertLcdCasesFit((zoom) => page.evaluate(measureLcdCases, zoom));
    } finally {
      await page.close();
    }
  });
  await t.test("WebKit", async () => {
    const wk = await launchWebKit({ width: 447, height: 844 });
    try {
      await wk.navigate(`${server.origin}/face.html?lcd`);
      await wk.waitFor(() => document.querySelectorAll("[data-case]").length > 0);
      await assertLcdCasesFit((zoom) => wk.executeAsync(measureLcdCases, zoom));
      assert.deepEqual((await wk.consoleMessages()).filter((m) => m.level === "pageerror"), []);
    } finally {
      await wk.close();
    }
  });
});

// Runs in the page: where focus and the hidden radio are.
function hiddenRadio() {
  return {
    focused: document.querySelector(".rad-radio").contains(document.activeElement),
    scrolled: document.getElementById("root").scrollTop,
    belowWindow: document.querySelector(".rad-antenna-tip").getBoundingClientRect().top - innerHeight,
    inert: document.querySelector(".rad-radio").inert,
  };
}
const HIDDEN = { focused: false, scrolled: 0, belowWindow: 2, inert: true };

test("hidden, the radio takes no focus and stays out of view, in Chromium and WebKit", async (t) => {
  await t.test("Chromium", async () => {
    const page = await facePage({ hash: "screen=idle&hidden=1", reducedMotion: "reduce" });
    try {
      for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
      assert.deepEqual(await page.evaluate(hiddenRadio), HIDDEN);
      // Shown again, the controls take focus.
      await show(page, "screen=idle");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Volume");
    } finally {
      await page.close();
    }
  });
  await t.test("WebKit", async () => {
    const wk = await launchWebKit({ width: 447, height: 660 });
    try {
      await wk.navigate(`${server.origin}/face.html?shell#screen=idle&hidden=1`);
      await wk.waitFor(() => document.querySelector(".rad-antenna-tip")?.getBoundingClientRect().top === innerHeight + 2);
      const tab = [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }];
      await wk.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...tab, ...tab, ...tab, ...tab] }] });
      assert.deepEqual(await wk.execute(hiddenRadio), HIDDEN);
    } finally {
      await wk.close();
    }
  });
});

test("over a bright background the window's last row and column stay clear, emergency glow included", async () => {
  const page = await facePage();
  try {
    for (const hash of ["screen=idle", "screen=emergency&emergency=1"]) {
      await show(page, hash);
      await page.evaluate(() => document.documentElement.style.setProperty("background", "#fff", "important"));
      const file = join(artefacts, `chromium-bright-${hash.includes("emergency") ? "emergency" : "idle"}.png`);
      const png = await page.screenshot({ path: file });
      const edges = await page.evaluate(async (b64) => {
        const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const canvas = new OffscreenCanvas(image.width, image.height);
        const g = canvas.getContext("2d");
        g.drawImage(image, 0, 0);
        const notWhite = (data) => [...data].filter((v, i) => i % 4 !== 3 && v !== 255).length;
        return {
          size: [image.width, image.height],
          lastRow: notWhite(g.getImageData(0, image.height - 1, image.width, 1).data),
          lastColumn: notWhite(g.getImageData(image.width - 1, 0, 1, image.height).data),
          // Just below the chassis the shadow still shows.
          shadow: notWhite(g.getImageData(0, 650, image.width, 1).data) > 0,
        };
      }, png.toString("base64"));
      assert.deepEqual(edges, { size: [240, 660], lastRow: 0, lastColumn: 0, shadow: true }, hash);
    }
  } finally {
    await page.close();
  }
});

// The fixed screens in web mode at a phone's two orientations. MiniBrowser's window is at least
// 447 px wide, so there the page runs in a frame of the phone's size.
const PHONES = [
  [390, 844],
  [844, 390],
];
const WEB_SCREENS = ["idle-web", "idle-again-web", "menu-web", "tx-web", "setup-found", "setup-done-web", "rx-unheard", "offline", "blocked-link", "idle-tilde", "offline-elsewhere", "settings-not-kept"];

// The radio fitted to a window of width by height and centred in it.
function assertFitted(box, width, height) {
  const zoom = Math.min((width - 32) / 220, (height - 32) / 648, 1);
  assert.ok(Math.abs(box.height - 648 * zoom) < 0.5 && Math.abs(box.y + box.height / 2 - height / 2) < 1, JSON.stringify(box));
}

test("web mode at a phone's two sizes, in Chromium and WebKit; screenshots are kept", async (t) => {
  await t.test("Chromium", async () => {
    for (const [width, height] of PHONES) {
      const page = await facePage({ width, height, shell: false, hash: "screen=idle" });
      try {
        for (const screen of WEB_SCREENS) {
          await show(page, `screen=${screen}`);
          await page.screenshot({ path: join(artefacts, `chromium-web-${width}x${height}-${screen}.png`) });
        }
        assertFitted(await page.evaluate(() => document.querySelector(".rad-radio").getBoundingClientRect().toJSON()), width, height);
      } finally {
        await page.close();
      }
    }
  });
  await t.test("WebKit", async () => {
    const wk = await launchWebKit({ width: 860, height: 860 });
    try {
      await wk.navigate(`${server.origin}/face.html?lcd`);
      for (const [width, height] of PHONES) {
        await wk.execute(
          (src, w, h) => {
            document.body.innerHTML = `<iframe src="${src}" style="position:fixed;left:0;top:0;width:${w}px;height:${h}px;border:0"></iframe>`;
          },
          `${server.origin}/face.html#screen=idle`,
          width,
          height,
        );
        await wk.waitFor(() => {
          const d = document.querySelector("iframe").contentDocument;
          return d?.querySelector(".rad-screen") && d.fonts.status === "loaded";
        });
        for (const screen of WEB_SCREENS) {
          const box = await wk.executeAsync(async (hash) => {
            const w = document.querySelector("iframe").contentWindow;
            w.location.hash = hash;
            await new Promise((r) => w.requestAnimationFrame(() => w.requestAnimationFrame(r)));
            return w.document.querySelector(".rad-radio").getBoundingClientRect().toJSON();
          }, `screen=${screen}`);
          assertFitted(box, width, height);
          const file = join(artefacts, `webkit-web-${width}x${height}-${screen}.png`);
          await wk.screenshot(file);
          execFileSync("convert", [file, "-crop", `${width}x${height}+0+0`, "+repage", file]);
        }
      }
    } finally {
      await wk.close();
    }
  });
});
