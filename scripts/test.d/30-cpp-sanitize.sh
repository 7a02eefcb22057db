#!/usr/bin/env bash
# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer. Only the test
# programs and what they link are built here: the executables are left to the release tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DQV_WERROR=ON -DQV_SANITIZE=ON -DQV_BUILD_DESKTOP=OFF \
  -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build/sanitize" --parallel "$(nproc)" --target host_tests server_tests
ctest --test-dir "$root/build/sanitize" --output-on-failure --parallel "$(nproc)" --timeout 900
