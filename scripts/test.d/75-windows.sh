#!/usr/bin/env bash
# The Windows host: cross-builds it with warnings as errors (scripts/build-windows.sh), signs its
# installer as the release step does (scripts/release-windows.sh) and runs the tests of the
# Windows tree under Wine (CMake's cross-compiling emulator is cmake/wine-run.sh), on
# an Xvfb display of their own with openbox, in a Wine prefix made for this run and removed after
# it. Everything started here is stopped by its process id (Wine's processes by ending the
# prefix's own wineserver).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/windows"
build_args=(-DQV_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
bash "$root/scripts/build-windows.sh" "$build" "${build_args[@]}"
# The release step over that tree (it builds nothing more), with a throw-away key.
bash "$root/tests/platform/windows/package/release_run.sh" "$build" "${build_args[@]}"

source "$root/scripts/desktop-session.sh"
session="$(mktemp -d /tmp/qv-windows-XXXXXX)"
xvfb_pid="" openbox_pid="" wineserver_pid=""
stop() {
  if [ -n "$wineserver_pid" ]; then
    wineserver -k 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  for pid in $openbox_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$session"
}
trap stop EXIT

export DISPLAY=":$(free_display_number)"
start_xvfb "$session/xvfb.log"
xvfb_pid=$QV_XVFB_PID
openbox >"$session/openbox.log" 2>&1 &
openbox_pid=$!

export WINEPREFIX="$session/prefix" WINEARCH=win64 WINEDEBUG=-all
# No prompts for Wine's Mono and Gecko: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's wineserver, kept running between the tests so each program starts at once.
mkdir -p "$WINEPREFIX"
wineserver -f -p >"$session/wineserver.log" 2>&1 &
wineserver_pid=$!
start=$SECONDS
"$root/cmake/wine-run.sh" wineboot -i >"$session/wineboot.log" 2>&1
echo "[windows] Wine prefix ready in $((SECONDS - start)) s"

jobs="$(nproc)"
((jobs > 4)) && jobs=4
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600
