#!/usr/bin/env bash
# Prints the dispatch server's fan-out figures beside the fan-out floor's (bench/server/floor.c)
# and its idle capacity, then its audio gaps while the store is slow (stall.mjs), then a
# talker's frame delays beside 10,000 and 19,000 idle radios and their reconnect time after a
# restart (idle.mjs). Loopback only, about eight minutes, the first run longer (it pairs the
# idle radios' devices once, into build/bench-server/idle-data). Builds the server when it is
# missing. The open-file limit is raised to the hard limit, which must allow 19,000 radios
# and their server (ulimit -Hn of 20000 or more).
#   bench/server/run.sh [--listeners 100,500,1000,2000] [--seconds 5] [--idle 5000] [--workers 4]
#     [--server-cpus 0] [--load-cpus 1-7] [--io-threads N]
#   bench/server/run.sh --smoke   each part once at its smallest (a few radios, a second or two
#     each), on the CPUs this shell may use, with the idle radios' devices in a folder of its
#     own: that every part still runs, in well under a minute; its figures mean nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$root/build/release/server/quenvale-dispatch"
[ -x "$bin" ] || bash "$root/scripts/build.sh" "$root/build/release"
mkdir -p "$root/build/bench-server"
cc -O2 -Wall -Wextra -Werror "$root/bench/server/floor.c" -o "$root/build/bench-server/floor" -lcrypto
cc -O2 -Wall -Wextra -Werror "$root/bench/server/load.c" -o "$root/build/bench-server/load" -lpthread
cc -O2 -Wall -Wextra -Werror "$root/bench/server/idle.c" -o "$root/build/bench-server/idle"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
cd "$root"
if [ "${1:-}" = --smoke ]; then
  cpus="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
  first="${cpus%%[,-]*}"
  data="$(mktemp -d)"
  trap 'rm -rf "$data"' EXIT
  node bench/server/fanout.mjs "$bin" "$root/build/bench-server/floor" "$root/build/bench-server/load" \
    --listeners 10 --seconds 1 --idle 20 --workers 1 --server-cpus "$first" --load-cpus "$cpus"
  node bench/server/stall.mjs "$bin" --radios 20 --quiet-seconds 1 --lock-seconds 1 --rekeys 1
  node bench/server/idle.mjs "$bin" "$root/build/bench-server/load" "$root/build/bench-server/idle" \
    --radios 20 --seconds 1 --settle-seconds 1 --data "$data" --server-cpus "$first" --load-cpus "$cpus"
  exit
fi
node bench/server/fanout.mjs "$bin" "$root/build/bench-server/floor" "$root/build/bench-server/load" "$@"
node bench/server/stall.mjs "$bin"
exec node bench/server/idle.mjs "$bin" "$root/build/bench-server/load" "$root/build/bench-server/idle"
