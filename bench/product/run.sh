#!/usr/bin/env bash
# Figures of the whole product: mouth to ear between two web-mode radios through the real
# dispatch server, and the idle CPU of a tuned radio page in Chromium (the page's own audio
# taps included); then what receiving one stream costs a web-mode radio in Chromium against a
# page that plays one stream, and its cost between transmissions (receive.mjs). Builds what it
# needs.
#   run.sh [--smoke]   --smoke: one transmission and one idle second, only to show that it runs
#   run.sh receive     receive.mjs alone
set -euo pipefail
[ "${1:-}" = --smoke ] && export QV_BENCH_SMOKE=1
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
[ -x build/release/server/quenvale-dispatch ] || bash scripts/build.sh build/release
[ -f web/dist/index.html ] || bash scripts/web-build.sh
[ "${1:-}" = receive ] || node bench/product/figures.mjs
node bench/product/receive.mjs
