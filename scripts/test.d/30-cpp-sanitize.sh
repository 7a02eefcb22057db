#!/usr/bin/env bash
# The C++ tests once more under AddressSanitizer and UndefinedBehaviorSanitizer. Only the test
# programs and what they link are built here: the executables are left to the release tree. A
# debug build (assertions on) at -O1, as the sanitizers advise, so the tests run faster than at
# -O0; with line tables (-g1) every report still points at its line. Under the sanitizers g++ 12
# takes std::expected's members for read uninitialised (maybe-uninitialized) at -O1; the release
# tree keeps that warning.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S "$root" -B "$root/build/sanitize" -G Ninja -DQV_WERROR=ON -DQV_SANITIZE=ON -DQV_BUILD_DESKTOP=OFF \
  -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1 -Wno-maybe-uninitialized" >/dev/null
cmake --build "$root/build/sanitize" --parallel "$(nproc)" --target host_tests server_tests
ctest --test-dir "$root/build/sanitize" --output-on-failure --parallel "$(nproc)" --timeout 900
