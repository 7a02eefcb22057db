#!/usr/bin/env bash
# Builds the host benchmarks in release mode and prints their figures: the talk-key path and
# settings updates (arguments go to that benchmark), then the overlay threads' idle cost over
# 20 s (IDLE_SECONDS to change it).
#   run.sh --smoke   each benchmark for a moment and one idle second, only to show that they run
set -euo pipefail
if [ "${1:-}" = --smoke ]; then
  shift
  set -- --benchmark_min_time=0.01 "$@"
  IDLE_SECONDS=1
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/bench"
# Debian builds its benchmark library without NDEBUG (the library then warns that its timings
# may be affected): the bench builds the same source in release mode once, under .cache.
lib="$root/.cache/benchmark"
if [ ! -f "$lib/install/lib/cmake/benchmark/benchmarkConfig.cmake" ]; then
  rm -rf "$lib"
  bash "$root/scripts/debian-source.sh" benchmark "$lib/src" "$lib/apt"
  # Outside git the library's build needs its version told (as Debian's own build does).
  version="$(dpkg-parsechangelog -l "$lib/src/debian/changelog" -S Version | sed 's/-[^-]*$//')"
  cmake -S "$lib/src" -B "$lib/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGIT_VERSION="$version" \
    -DCMAKE_INSTALL_PREFIX="$lib/install" -DCMAKE_INSTALL_LIBDIR=lib -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF >/dev/null
  cmake --build "$lib/build" --parallel 4
  cmake --install "$lib/build" >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_DESKTOP=OFF \
  -DQV_BUILD_SERVER=OFF -DQV_BUILD_BENCH=ON -Dbenchmark_DIR="$lib/install/lib/cmake/benchmark" >/dev/null
cmake --build "$build" --target host_bench idle_threads --parallel 4
"$build/bench/host/host_bench" "$@"
# The overlay threads and their floor share one CPU (the last this shell may use), so they wake
# under the same conditions:
# left free, which CPU each thread settles on (and whether it was idle) moves the ratio by tens of
# per cent from one run to the next on these virtual machines.
cpus="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
taskset -c "${cpus##*[,-]}" "$build/bench/host/idle_threads" "${IDLE_SECONDS:-20}"
