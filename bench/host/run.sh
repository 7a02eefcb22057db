#!/usr/bin/env bash
# Builds the host benchmarks in release mode and prints their figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_DESKTOP=OFF \
  -DQV_BUILD_SERVER=OFF -DQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target host_bench --parallel 4
"$build/bench/host/host_bench" "$@"
