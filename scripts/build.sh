#!/usr/bin/env bash
# Builds the front end and then everything CMake builds (the host embeds web/dist).
#   scripts/build.sh [BUILD_DIR] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build/release}"
shift || true

bash "$root/scripts/web-build.sh"

# A configured tree reconfigures itself when a CMake file changes; configure again only when
# asked for options or when there is no tree yet.
if [ $# -gt 0 ] || [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
fi
cmake --build "$build_dir" --parallel
