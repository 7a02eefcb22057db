#!/usr/bin/env bash
# The desktop end-to-end suite: the real host under Xvfb with a compositing manager (xcompmgr),
# a window manager (openbox) and PulseAudio with a null sink and a sine source. The host is
# built once more with the test hooks (remote inspector, update endpoint from the environment)
# in build/e2e; every service started here is stopped again by its process id.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
if [ ! -f src/main/main.cpp ]; then
  echo "[desktop] skipped: the host has no process entry (src/main/main.cpp) yet"
  exit 0
fi

bash scripts/web-build.sh
cmake -S "$root" -B "$root/build/e2e" -G Ninja -DQV_E2E_HOOKS=ON -DQV_BUILD_SERVER=OFF \
  -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/e2e" --parallel 4 --target quenvale-radio

source "$root/scripts/desktop-session.sh"
desktop_session_start
trap desktop_session_stop EXIT

export QV_E2E_HOST="$root/build/e2e/src/quenvale-radio"
export QV_WEB_DIST="$root/web/dist"
timeout 900 node --test --test-concurrency=1 --test-timeout=120000 e2e/desktop/
