#!/usr/bin/env bash
# Figures of the whole product: mouth to ear between two web-mode radios through the real
# dispatch server, the idle CPU of a tuned radio page in Chromium, and the overlay's launch to
# tuned under a headless desktop (Xvfb, xcompmgr, openbox, PulseAudio). Builds what it needs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
[ -x build/release/server/quenvale-dispatch ] || bash scripts/build.sh build/release
source "$root/scripts/desktop-session.sh"
build_e2e_host
desktop_session_start
trap desktop_session_stop EXIT
node bench/product/figures.mjs
