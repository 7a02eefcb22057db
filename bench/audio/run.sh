#!/usr/bin/env bash
# Prints the audio engine's figures: codec speed in Chromium and WebKitGTK (plain and SIMD
# builds) against native builds of the same sources and defines (and the system's libopus), the
# jitter buffer on synthetic network traces, and what Chromium and WebKitGTK each offer the engine
# (WebAssembly SIMD, audio worklets, media elements). Mouth to ear through the dispatch server,
# stage by stage, is printed by bench/product.
#   run.sh [--smoke]   --smoke: two seconds of speech, one run of each, only to show that it runs
set -euo pipefail
[ "${1:-}" = --smoke ] && export QV_BENCH_SMOKE=1
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
bash scripts/web-build.sh >/dev/null
mkdir -p build/bench-audio
# The codec bench's program three times: on the system's libopus, and on the native builds of the
# sources and defines of the plain and the SIMD WebAssembly builds.
cc -O2 -Wall -Wextra -Werror bench/audio/native_opus.c -o build/bench-audio/native_opus $(pkg-config --cflags --libs opus)
native="$(bash scripts/build-opus-wasm.sh --native)"
for build in opus simd; do
  cc -O2 -Wall -Wextra -Werror -I.cache/opus-wasm/src/include bench/audio/native_opus.c "$native/native-$build.a" -lm \
    -o "build/bench-audio/native_opus_$build"
done
cc -O2 -Wall -Wextra -Werror bench/audio/webview_support.c -o build/bench-audio/webview_support \
  $(pkg-config --cflags --libs webkit2gtk-4.1)
npx tsc --noEmit -p bench/audio/tsconfig.json
npx vite build --config bench/audio/vite.config.mjs
node bench/audio/bench.mjs
