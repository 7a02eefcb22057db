#!/usr/bin/env bash
# Every benchmark once at its shortest (bench/<area>/run.sh --smoke), so that a bench that no
# longer runs fails here rather than on the day its figures are wanted. No figure is checked.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
for area in bench/*/; do
  area="$(basename "$area")"
  [ -f "bench/$area/run.sh" ] || continue
  echo "[80-bench-smoke] bench/$area"
  started=$SECONDS
  timeout 1200 bash "bench/$area/run.sh" --smoke
  echo "[80-bench-smoke] bench/$area ran in $((SECONDS - started)) s"
done
