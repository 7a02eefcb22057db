#!/usr/bin/env bash
# Figures of the desktop host under a headless desktop (Xvfb, xcompmgr, openbox, PulseAudio):
# the host process's idle CPU over 30 s with the overlay shown, the time from launch to the
# page's load event (median of 5 launches), and the resident memory of the host and of
# WebKit's web process. Uses the test build (quenvale-radio-e2e), the only one whose page the remote
# inspector can reach. Then the start of scripts/run.sh on a built tree (start.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source "$root/scripts/desktop-session.sh"
build_e2e_host
desktop_session_start
trap desktop_session_stop EXIT
node bench/desktop/figures.mjs
bash bench/desktop/start.sh
