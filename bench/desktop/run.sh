#!/usr/bin/env bash
# Figures of the desktop host under a headless desktop (Xvfb, xcompmgr, openbox, PulseAudio):
# the host process's idle CPU over 30 s with the overlay shown, the time from launch to the
# page's load event (median of 5 launches), and the resident memory of the host and of
# WebKit's web process. Uses the test build (quenvale-radio-e2e), the only one whose page the
# remote inspector can reach. Then the overlay beside its floors in MiniBrowser (overlay.mjs) and the
# start of scripts/run.sh on a built tree (start.sh). `run.sh overlay` runs overlay.mjs alone,
# `run.sh wake` wake.mjs alone (where a capture graph's wake goes, by the way it is woken),
# `run.sh receive` receive.mjs alone (receiving in parts, each beside the floor in MiniBrowser),
# `run.sh talk` talk.mjs alone (what a listener hears of the overlay against what its
# microphone said, and of a web-mode radio in a second Chromium, per condition; QV_BENCH_TALKS,
# QV_BENCH_CONDITIONS, QV_BENCH_TALKERS, QV_BENCH_RADIO_CORES);
# QV_E2E_HOST set to another test build of the host measures that one (a before and after);
# QV_BENCH_PRESSES=0 leaves the overlay part's talk-key presses out, to measure receiving alone;
# QV_BENCH_WEB_CORES (a taskset core list) pins the measured MiniBrowser and overlay processes.
# In the wake part: QV_BENCH_WAKES and QV_BENCH_FORMS choose the wakes and the running forms measured
# (QV_BENCH_FORMS=none: the overlay alone), QV_BENCH_GST_LOG=<file> adds each wake's stages inside
# WebKit's GStreamer output, read off GStreamer's log (gstWake.mjs).
# `run.sh --smoke` runs every part once at its shortest, only to show that each still runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
source "$root/scripts/desktop-session.sh"
given_host="${QV_E2E_HOST:-}"
build_e2e_host
npx tsc --noEmit -p bench/desktop/tsconfig.json
npx vite build --config bench/desktop/vite.config.mjs
if [ -n "$given_host" ]; then export QV_E2E_HOST="$given_host"; fi
desktop_session_start
trap desktop_session_stop EXIT
case "${1:-}" in
  overlay | wake | receive | talk)
    node "bench/desktop/$1.mjs"
    exit
    ;;
  --smoke)
    export QV_BENCH_SMOKE=1
    node bench/desktop/figures.mjs
    node bench/desktop/overlay.mjs
    node bench/desktop/wake.mjs
    node bench/desktop/receive.mjs
    node bench/desktop/talk.mjs
    bash bench/desktop/start.sh --smoke
    exit
    ;;
esac
node bench/desktop/figures.mjs
node bench/desktop/overlay.mjs
node bench/desktop/wake.mjs
node bench/desktop/receive.mjs
node bench/desktop/talk.mjs
bash bench/desktop/start.sh
