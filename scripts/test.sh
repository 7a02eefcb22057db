#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test of the project.
# Each step lives in scripts/test.d/NN-name.sh; all steps run, and the command fails if any failed.
# Every step's output is also kept in build/test-logs/NN-name.log; when a step fails, the lines
# that say what failed are repeated at the end, so they stand beside the verdict.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh || exit 1
logs="$root/build/test-logs"
mkdir -p "$logs"

failed=()
passed=0
for step in scripts/test.d/*.sh; do
  name="$(basename "$step" .sh)"
  echo "=== test step: $name"
  start=$SECONDS
  bash "$step" 2>&1 | tee "$logs/$name.log"
  if [ "${PIPESTATUS[0]}" = 0 ]; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    failed+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s"
  fi
done

if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    echo "=== what failed in $name (whole output: build/test-logs/$name.log)"
    plain="$(sed 's/\x1b\[[0-9;]*m//g' "$logs/$name.log")"
    grep -E -m 80 '(^|[[:space:]])(FAIL|not ok|✖|×)[[:space:]]|Error:|\*\*\*Failed|expected .* to |❯ [^ ]+:[0-9]+:[0-9]+|==[0-9]+==ERROR|SUMMARY: ' <<<"$plain" || true
    echo "--- the last lines of $name"
    tail -n 25 <<<"$plain"
  done
  echo "failed steps: ${failed[*]}"
  echo "steps: $passed passed, ${#failed[@]} failed"
  exit 1
fi
echo "steps: $passed passed, 0 failed"
