#!/usr/bin/env bash
# Builds the Windows host, cross-built with mingw-w64, into build/windows: the front end first
# (the host embeds web/dist), then the libraries Debian has no Windows build of and the WebView2
# SDK (scripts/windows-deps.sh, cached in .cache/windows), the embedding tool for this machine,
# and what CMake builds for Windows: the core, the host's unit tests and, once the Win32 shell's
# files exist, quenvale-radio.exe and its installer Quenvale-Radio-<version>-x64-setup.exe.
#   scripts/build-windows.sh [BUILD_DIR] [extra CMake arguments...]
# (-DQV_WERROR=ON makes warnings errors, as the test step does.)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${1:-$root/build/windows}"
shift || true
jobs="$(nproc)"
((jobs > 4)) && jobs=4

bash "$root/scripts/deps.sh"
if ! command -v dotnet >/dev/null; then
  echo "[build-windows] the dotnet SDK is needed to restore the WebView2 SDK from NuGet" >&2
  exit 1
fi
bash "$root/scripts/web-build.sh"
mapfile -t dependencies < <(bash "$root/scripts/windows-deps.sh")

# The embedding tool runs during the build, so it is built for this machine.
tools="$build_dir/native-tools"
if [ ! -f "$tools/build.ninja" ]; then
  cmake -S "$root/src/main/embed" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$tools" --parallel "$jobs" >/dev/null

# Configure again when asked for options, when there is no tree yet, or when a dependency's
# prefix changed (a rebuilt library has a new key).
args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${dependencies[@]}"
  -DQV_EMBED_TOOL="$tools/qv_embed_files" "$@")
stamp="$build_dir/configured-with"
if [ ! -f "$build_dir/build.ninja" ] || ! printf '%s\n' "${args[@]}" | cmp -s - "$stamp"; then
  cmake -S "$root" -B "$build_dir" -G Ninja "${args[@]}" >/dev/null
  printf '%s\n' "${args[@]}" >"$stamp"
fi
cmake --build "$build_dir" --parallel "$jobs"
