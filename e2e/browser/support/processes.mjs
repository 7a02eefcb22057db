// Child processes of a test, each in a process group of its own: ended by its pid (the group, so
// what it started goes too) when asked, and when the test process exits without asking.
const running = new Set();
process.once("exit", () => {
  for (const child of running) endGroup(child, "SIGKILL");
});

function endGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

/** Keeps `child` (spawned with `detached: true`) to be ended at exit; returns it. */
export function track(child) {
  running.add(child);
  child.once("exit", () => running.delete(child));
  return child;
}

/** Ends `child`'s group: a terminate signal, then a kill after 3 s; resolves once it exited. */
export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once("exit", done));
  endGroup(child, "SIGTERM");
  const timer = setTimeout(() => endGroup(child, "SIGKILL"), 3000);
  await exited;
  clearTimeout(timer);
}
