// Starts the dispatch server for a bench on a free loopback port, with the caps per address
// lifted (every socket of a bench comes from loopback), and stops it when the bench ends.
import { spawn } from "node:child_process";

/** Resolves to { server, port } once the server listens. */
export async function startBenchServer(binary, data, extra = []) {
  const server = spawn(binary, ["serve", "--data", data, "--port", "0", "--max-connections", "100000",
    "--max-per-address", "100000", "--max-unauthenticated-per-address", "100000", ...extra], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  // An interrupted run must not leave the server behind.
  process.on("exit", () => server.exitCode === null && server.kill("SIGTERM"));
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
  const port = await new Promise((done) => {
    let log = "";
    server.stderr.on("data", (c) => {
      log += c;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log);
      if (m) done(Number(m[1]));
    });
  });
  server.stderr.on("data", (c) => process.stderr.write(c)); // what the server says from then on
  return { server, port };
}
