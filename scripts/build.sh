#!/usr/bin/env bash
# Builds the front end and then everything CMake builds (the host embeds web/dist).
#   scripts/build.sh [BUILD_DIR] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build/release}"
shift || true

bash "$root/scripts/web-build.sh"

cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
