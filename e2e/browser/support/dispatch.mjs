// The real dispatch server on a loopback port, with a fresh data folder, serving `webRoot`.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const root = fileURLToPath(new URL("../../..", import.meta.url));
export const serverBinary = process.env.QV_DISPATCH_BIN ?? join(root, "build/release/server/quenvale-dispatch");

export async function admin(dataDir, ...args) {
  const { stdout } = await promisify(execFile)(serverBinary, ["admin", "--data", dataDir, ...args]);
  return stdout;
}

/**
 * Starts the server on `port` (0 picks a free one) with a fresh data folder, where it starts a
 * new database, or on `dataDir` when given; resolves to { origin, port, dataDir, log, kill,
 * stop }. `kill` ends it with SIGKILL and keeps the data folder, so that a server started again
 * on it finds the same state.
 */
export async function startDispatch({ webRoot, port: wanted = 0, dataDir }) {
  const create = dataDir === undefined ? ["--create"] : [];
  dataDir ??= mkdtempSync(join(tmpdir(), "qv-audio-e2e-"));
  const child = spawn(serverBinary, ["serve", "--data", dataDir, ...create, "--port", String(wanted), "--web-root", webRoot], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  const exited = new Promise((done) => child.once("exit", done));
  const port = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`server did not start:\n${stderr}`)), 10_000);
    child.stderr.on("data", (chunk) => {
      stderr += chunk.toString();
      const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(stderr);
      if (match) {
        clearTimeout(timer);
        done(Number(match[1]));
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`server exited with ${code}:\n${stderr}`));
    });
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    dataDir,
    log: () => stderr,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/** Approves a pairing code with a unit key, as the approval page's form does. */
export async function approve(origin, code, key) {
  const res = await fetch(`${origin}/radio/pair`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code, key }).toString(),
  });
  if (res.status !== 200) throw new Error(`approval answered ${res.status}`);
}
