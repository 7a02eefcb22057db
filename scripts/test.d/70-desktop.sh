#!/usr/bin/env bash
# The desktop end-to-end suite: the real host under Xvfb with a compositing manager (xcompmgr),
# a window manager (openbox) and PulseAudio with a null sink and a sine source. The host is
# built once more with the test hooks (remote inspector, update endpoint from the environment)
# in build/e2e; every service started here is stopped again by its process id.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

source "$root/scripts/desktop-session.sh"
build_e2e_host
desktop_session_start
trap desktop_session_stop EXIT

# The radio face on fixtures, evaluated in the overlay's page by the face test.
npx vite build --config e2e/desktop/face/vite.config.mjs
export QV_WEB_DIST="$root/web/dist"
timeout 900 node --test --test-concurrency=1 --test-timeout=120000 e2e/desktop/
