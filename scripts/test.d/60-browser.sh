#!/usr/bin/env bash
# The front end's audio engine (and, with the dispatch server, two radios talking) in Debian's
# Chromium, and the product's main road in WebKit (MiniBrowser through WebKitWebDriver): builds
# the front end and the test pages, makes the speech fixtures, runs e2e/browser.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
bash scripts/web-build.sh
# The two-radio test talks through the real dispatch server (built by 20-cpp when run in order).
if [ ! -x build/release/server/quenvale-dispatch ]; then
  cmake -S . -B build/release -G Ninja -DQV_WERROR=ON >/dev/null
  cmake --build build/release --target quenvale-dispatch --parallel 4
fi
npx tsc --noEmit -p e2e/browser/tsconfig.json
npx vite build --config e2e/browser/vite.config.mjs
timeout 900 node --test --test-reporter=spec --test-concurrency=1 e2e/browser/*.test.mjs
