#!/usr/bin/env bash
# Times scripts/run.sh on a built tree with nothing changed, from the command to the overlay's
# window on screen (xwininfo reports it viewable), over 5 runs with one player profile (made by a
# first run that is not counted).
# Run inside a desktop session (DISPLAY set, as bench/desktop/run.sh does). run.sh starts the
# local dispatch server on its usual port, 8443, so nothing else may hold it.
#   start.sh [--smoke]   --smoke: one counted run, only to show that the bench runs
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$root/scripts/build.sh" "$root/build/release" >/dev/null
ms() { echo $(($(date +%s%N) / 1000000)); }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
runs=5
[ "${1:-}" = --smoke ] && runs=1
times=()
for run in $(seq 0 "$runs"); do
  started=$(ms)
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    bash "$root/scripts/run.sh" >"$home/run.log" 2>&1 &
  run_pid=$!
  until xwininfo -name "Quenvale Radio" 2>/dev/null | grep -q IsViewable; do
    kill -0 "$run_pid" 2>/dev/null || { cat "$home/run.log" >&2; exit 1; }
    sleep 0.01
  done
  ((run == 0)) || times+=($(($(ms) - started)))
  # A background job ignores the interrupt signal; the terminate signal ends run.sh the same way.
  kill -TERM "$run_pid"
  wait "$run_pid"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "scripts/run.sh on a built tree to the overlay on screen: median ${sorted[$((runs / 2))]} ms" \
  "(runs: ${times[*]} ms; goal: within 2000 ms; load average $(cut -d' ' -f1 /proc/loadavg))"
