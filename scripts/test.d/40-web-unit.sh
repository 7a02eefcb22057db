#!/usr/bin/env bash
# The front end's type check and unit tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$root/scripts/web-build.sh"
cd "$root/web"
npx tsc --noEmit -p .
npx vitest run
