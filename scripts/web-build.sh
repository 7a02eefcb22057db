#!/usr/bin/env bash
# Installs the npm workspace (root package.json: web/ and the end-to-end tests) when the
# lockfile changed, and builds the front end into web/dist.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
# The codec's WebAssembly builds (cached under .cache/opus-wasm) are inputs of the front end.
bash "$root/scripts/build-opus-wasm.sh"
npm run --silent --workspace web build
