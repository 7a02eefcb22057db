#!/usr/bin/env bash
# Figures of the desktop host under a headless desktop (Xvfb, xcompmgr, openbox, PulseAudio):
# the host process's idle CPU over 30 s with the overlay shown, the time from launch to the
# page's load event (median of 5 launches), and the resident memory of the host and of
# WebKit's web process. Uses the test build (quenvale-radio-e2e), the only one whose page the
# remote inspector can reach. Then the overlay beside its floors in MiniBrowser (overlay.mjs) and the
# start of scripts/run.sh on a built tree (start.sh). `run.sh overlay` runs overlay.mjs alone;
# QV_E2E_HOST set to another test build of the host measures that one (a before and after).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source "$root/scripts/desktop-session.sh"
given_host="${QV_E2E_HOST:-}"
build_e2e_host
if [ -n "$given_host" ]; then export QV_E2E_HOST="$given_host"; fi
desktop_session_start
trap desktop_session_stop EXIT
if [ "${1:-}" = overlay ]; then
  node bench/desktop/overlay.mjs
  exit
fi
node bench/desktop/figures.mjs
node bench/desktop/overlay.mjs
bash bench/desktop/start.sh
