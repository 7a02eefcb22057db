#!/usr/bin/env bash
# Installs the npm workspace (root package.json: web/ and the end-to-end tests) when the
# lockfile changed, and builds the front end into web/dist. When none of the front end's inputs
# changed since the last build (its sources, its configuration, the lockfile and the codec's
# build script), web/dist is left as it is, so that nothing downstream (the embedding, the
# host's link) runs again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
inputs() {
  sha256sum package-lock.json scripts/web-build.sh scripts/build-opus-wasm.sh scripts/opus-wasm/*
  find web -path web/node_modules -prune -o -path web/dist -prune -o -path web/tests -prune \
    -o -path web/src/audio/wasm -prune \
    -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
}
built="$root/.cache/web-build.inputs"
key="$(inputs | sha256sum | cut -c1-64)"
if [ -f web/dist/index.html ] && [ -f web/src/audio/wasm/opus.wasm ] && [ -f web/src/audio/wasm/simd.wasm ] &&
  [ -f "$built" ] && [ "$(cat "$built")" = "$key" ]; then
  exit 0
fi
# The codec's WebAssembly builds (cached under .cache/opus-wasm) are inputs of the front end.
bash "$root/scripts/build-opus-wasm.sh"
npm run --silent --workspace web build
mkdir -p "$(dirname "$built")"
echo "$key" >"$built"
