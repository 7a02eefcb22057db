#!/usr/bin/env bash
# Builds the host benchmarks in release mode and prints their figures: the talk-key path and
# settings updates (arguments go to that benchmark), then the overlay threads' idle cost over
# 20 s (IDLE_SECONDS to change it).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_DESKTOP=OFF \
  -DQV_BUILD_SERVER=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target host_bench idle_threads --parallel 4
"$build/bench/host/host_bench" "$@"
"$build/bench/host/idle_threads" "${IDLE_SECONDS:-20}"
