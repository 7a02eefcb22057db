#!/usr/bin/env bash
# Prints the dispatch server's fan-out and idle-capacity figures, then its audio gaps while
# the store is slow (loopback only, about two minutes). Builds the server when it is missing.
#   bench/server/run.sh [--listeners 100,500,1000,2000] [--seconds 5] [--idle 5000]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$root/build/release/server/quenvale-dispatch"
[ -x "$bin" ] || bash "$root/scripts/build.sh" "$root/build/release"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
cd "$root"
node bench/server/fanout.mjs "$bin" "$@"
exec node bench/server/stall.mjs "$bin"
