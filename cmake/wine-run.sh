#!/usr/bin/env bash
# Runs a Windows program under Wine (the cross build's CMAKE_CROSSCOMPILING_EMULATOR, so the
# tests registered with add_test run this way). The Wine prefix, the display and the DLL
# overrides come from the environment (scripts/test.d/75-windows.sh sets them up); Wine's own
# diagnostics stay off unless WINEDEBUG asks for them.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -x /usr/lib/wine/wine64 ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
exec wine "$@"
