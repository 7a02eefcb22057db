#!/usr/bin/env bash
# The desktop end-to-end suite: the real host under Xvfb with a compositing manager (xcompmgr),
# a window manager (openbox) and PulseAudio with a null sink and a sine source; the radio test
# pairs the overlay with the local dispatch server and a web-mode radio in Chromium. The host is
# built with the test hooks (remote inspector, update endpoint from the environment) as
# quenvale-radio-e2e; every service started here is stopped again by its process id.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

source "$root/scripts/desktop-session.sh"
build_e2e_host
# The overlay pairs with the local dispatch server (built by 20-cpp when run in order).
if [ ! -x build/release/server/quenvale-dispatch ]; then
  cmake -S . -B build/release -G Ninja >/dev/null
  cmake --build build/release --target quenvale-dispatch --parallel 4
fi
desktop_session_start
trap desktop_session_stop EXIT

# The radio face on fixtures, evaluated in the overlay's page by the face test.
npx vite build --config e2e/desktop/face/vite.config.mjs
export QV_WEB_DIST="$root/web/dist"
timeout 900 node --test --test-concurrency=1 --test-timeout=120000 e2e/desktop/

echo "[70-desktop] scripts/run.sh: its terminal, unpaired and paired; nothing it started holds its lock once it ended"
run_home="$(mktemp -d)"
trap 'rm -rf "$run_home"; desktop_session_stop' EXIT
port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
# One run of scripts/run.sh in $run_home until its overlay shows and the web engine has spoken
# (its capture started), its terminal in $run_home/out.N.
local_run() {
  HOME="$run_home" XDG_CONFIG_HOME="$run_home/config" XDG_DATA_HOME="$run_home/data" QV_RUN_DIR="$run_home/run" \
    QV_SERVER_PORT="$port" bash scripts/run.sh >"$run_home/out.$1" 2>&1 &
  run_pid=$!
  local waited=0
  until xwininfo -name "Quenvale Radio" 2>/dev/null | grep -q IsViewable && [ -s "$run_home/run/web-engine.log" ]; do
    kill -0 "$run_pid" 2>/dev/null || { echo "run.sh ended before its overlay showed"; cat "$run_home/out.$1"; exit 1; }
    waited=$((waited + 1))
    [ "$waited" -lt 1200 ] || { echo "run.sh: no overlay with a web engine line within 60 s"; cat "$run_home/out.$1"; exit 1; }
    sleep 0.05
  done
  kill -TERM "$run_pid"
  wait "$run_pid" || true
  flock -n "$run_home/run/run.lock" true || { echo "run.sh ended with its lock still held"; exit 1; }
  if grep -q '^(WebKit' "$run_home/out.$1"; then
    echo "run.sh: the web engine's own lines reached the terminal:"; cat "$run_home/out.$1"; exit 1
  fi
}
local_run 1
grep -q 'approve its pairing code with the unit key printed above' "$run_home/out.1" ||
  { echo "run.sh: an unpaired radio's run does not ask for the approval"; cat "$run_home/out.1"; exit 1; }
# Paired and set up (the settings say so, as a first pairing and its set-up leave them): the
# next run asks for no approval.
node -e 'const fs = require("fs"); const f = process.argv[1]; fs.writeFileSync(f, JSON.stringify({ ...JSON.parse(fs.readFileSync(f, "utf8")), setupDone: true }, null, 2))' \
  "$run_home/config/net.quenvale.radio.overlay/settings.json"
local_run 2
if grep -q 'approve its pairing code' "$run_home/out.2"; then
  echo "run.sh: a paired radio's run asks for an approval"; cat "$run_home/out.2"; exit 1
fi
