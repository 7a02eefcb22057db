#!/usr/bin/env bash
# Figures of the whole product: mouth to ear between two web-mode radios through the real
# dispatch server, and the idle CPU of a tuned radio page in Chromium (the page's own audio
# taps included). Builds what it needs.
#   run.sh [--smoke]   --smoke: one transmission and one idle second, only to show that it runs
set -euo pipefail
[ "${1:-}" = --smoke ] && export QV_BENCH_SMOKE=1
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
[ -x build/release/server/quenvale-dispatch ] || bash scripts/build.sh build/release
[ -f web/dist/index.html ] || bash scripts/web-build.sh
node bench/product/figures.mjs
