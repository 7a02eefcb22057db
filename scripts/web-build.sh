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
if [ ! -f "$stamp" ] || { [ package-lock.json -nt "$stamp" ] && ! cmp -s package-lock.json "$stamp"; }; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
# The inputs: the listed files, then every file and folder under web/ but the excluded ones.
# Folders are listed too, so that an added or removed file counts as a change.
inputs() { # extra find arguments...
  find package-lock.json community.json scripts/web-build.sh scripts/build-opus-wasm.sh scripts/opus-wasm \
    web -path web/node_modules -prune -o -path web/dist -prune -o -path web/tests -prune \
    -o -path web/src/audio/wasm -prune -o "$@" -print0
}
built="$root/.cache/web-build.inputs"
outputs_there() {
  [ -f web/dist/index.html ] && [ -f web/src/audio/wasm/opus.wasm ] &&
    [ -f web/src/audio/wasm/simd.wasm ] && [ -f "$built" ]
}
# Nothing touched since the last build: done without reading any file.
if outputs_there && [ -z "$(inputs -newer "$built" -print -quit)" ]; then
  exit 0
fi
# Something was touched: compare the contents.
key="$(inputs -type f | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -c1-64)"
if outputs_there && [ "$(cat "$built")" = "$key" ]; then
  touch "$built"
  exit 0
fi
# The codec's WebAssembly builds (cached under .cache/opus-wasm) are inputs of the front end.
bash "$root/scripts/build-opus-wasm.sh"
npm run --silent --workspace web build
mkdir -p "$(dirname "$built")"
echo "$key" >"$built"
