#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test of the project.
# Each step lives in scripts/test.d/NN-name.sh; all steps run, and the command fails if any failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/deps.sh || exit 1

failed=()
passed=0
for step in scripts/test.d/*.sh; do
  name="$(basename "$step" .sh)"
  echo "=== test step: $name"
  start=$SECONDS
  if bash "$step"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    failed+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s"
  fi
done

if ((${#failed[@]})); then
  echo "failed steps: ${failed[*]}"
  echo "steps: $passed passed, ${#failed[@]} failed"
  exit 1
fi
echo "steps: $passed passed, 0 failed"
