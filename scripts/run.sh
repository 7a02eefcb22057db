#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the radio:
# a local dispatch server with a demo community, and the desktop overlay pointed at it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build/release"
echo "[run] the desktop overlay and the local dispatch server are not wired up yet" >&2
exit 1
