#!/usr/bin/env bash
# Builds the front end, the host, the server and the C++ tests, and runs the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$root/scripts/build.sh" "$root/build/release" -DQV_WERROR=ON
ctest --test-dir "$root/build/release" --output-on-failure --parallel "$(nproc)" --timeout 600
