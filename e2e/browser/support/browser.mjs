// Debian's Chromium through playwright-core, with a fake microphone playing a given file.
import { chromium } from "playwright-core";

const BASE_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-fake-ui-for-media-stream",
];

/**
 * A fresh browser; `micFile` is an absolute WAV path the fake microphone plays. Playwright mutes
 * headless audio, and Chromium lets a muted tab autoplay: `audible` keeps the autoplay rule.
 * With `env` (a PulseAudio server's, from pulse.mjs) the browser takes its microphone from that
 * server instead of a fake one.
 */
export function launchBrowser({ micFile, noLoop = false, audible = false, extraArgs = [], env } = {}) {
  const args = [...BASE_FLAGS, ...extraArgs];
  if (!env) args.push("--use-fake-device-for-media-stream");
  if (micFile) args.push(`--use-file-for-fake-audio-capture=${micFile}${noLoop ? "%noloop" : ""}`);
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    args,
    ignoreDefaultArgs: audible ? ["--mute-audio"] : [],
    ...(env ? { env: { ...process.env, ...env } } : {}),
  });
}

/** Opens a page, forwards its errors to the test's output, and waits for its test hooks. */
export async function openPage(browser, url, hooks = "audioTest") {
  const page = await browser.newPage();
  page.on("pageerror", (error) => console.error(`[page] ${error.message}`));
  await page.goto(url);
  await page.waitForFunction((name) => window[name] !== undefined, hooks);
  return page;
}
