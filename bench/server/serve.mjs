// Starts the dispatch server for a bench on a free loopback port, with the caps per address
// lifted (every socket of a bench comes from loopback), and stops it when the bench ends.
import { spawn } from "node:child_process";

/** Resolves to { server, port, listeningAt } once the server listens (on `port`, 0 for a free
 * one; pinned to `cpus` when given), with the wall time it said so. */
export async function startBenchServer(binary, data, extra = [], { port = 0, cpus = null } = {}) {
  const argv = [binary, "serve", "--data", data, "--port", String(port), "--max-connections", "100000",
    "--max-per-address", "100000", "--max-unauthenticated-per-address", "100000", ...extra];
  // taskset execs the server: the child's process id is the server's own.
  const server = cpus ? spawn("taskset", ["-c", cpus, ...argv], { stdio: ["ignore", "ignore", "pipe"] })
    : spawn(argv[0], argv.slice(1), { stdio: ["ignore", "ignore", "pipe"] });
  server.exited = new Promise((done) => server.once("exit", done));
  // An interrupted run must not leave the server behind.
  process.on("exit", () => server.exitCode === null && server.kill("SIGTERM"));
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
  const bound = await new Promise((done) => {
    let log = "";
    server.stderr.on("data", (c) => {
      log += c;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
      if (m) done(Number(m[1]));
    });
  });
  server.stderr.on("data", (c) => process.stderr.write(c)); // what the server says from then on
  return { server, port: bound, listeningAt: Date.now() };
}
