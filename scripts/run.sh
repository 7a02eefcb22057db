#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the radio: a local dispatch
# server with a demo community, and the desktop overlay pointed at it.
# QV_RUN_DIR moves the run's files (the lock, the certificate, the server's data) away from
# build/run, and QV_SERVER_PORT the server away from port 8443, as for scripts/run-server.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
run_dir="${QV_RUN_DIR:-$root/build/run}"
mkdir -p "$run_dir"
# One run at a time: a second overlay would sit exactly on top of the first, both keyed on
# the same talk key. The lock goes with this script and what it started, however they end.
exec 9>"$run_dir/run.lock"
if ! flock -n 9; then
  echo "[run] the radio is already running from another scripts/run.sh (it holds $run_dir/run.lock); stop that one first" >&2
  exit 1
fi
bash scripts/deps.sh
bash scripts/build.sh "$root/build/release"

host="$root/build/release/src/quenvale-radio"
app_id="net.quenvale.radio.overlay"
server_port="${QV_SERVER_PORT:-8443}"
server_origin="https://127.0.0.1:$server_port"
cert="$run_dir/tls/loopback.crt"
server_pid=""
host_pid=""

stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  # What this script started holds the lock too (the relay of the server's lines, the web
  # view's own processes, which end just after the overlay): this script ends once they have
  # let go of it, so a run started next never finds it still taken.
  exec 9>&-
  flock -w 10 "$run_dir/run.lock" true || true
}
trap stop_server EXIT
# Ending this script ends the overlay the way its Quit does (it saves its position and exits).
stop_host() {
  [ -n "$host_pid" ] || exit 130
  kill -TERM "$host_pid" 2>/dev/null || true
}
trap stop_host INT TERM

if [ -f scripts/run-server.sh ]; then
  # Point the overlay at the local server while the player has chosen no origin of their own.
  config_dir="${XDG_CONFIG_HOME:-$HOME/.config}/$app_id"
  mkdir -p "$config_dir"
  node scripts/set-origin.mjs "$config_dir/settings.json" "$server_origin"
  echo "[run] starting the local dispatch server ($server_origin)"
  # What the server prints (the approval page, the unit key) comes before anything the overlay
  # says, and a server that cannot start ends the run: its lines are read here until it
  # listens or ends, then passed on as they come.
  server_lines="$run_dir/server.fifo"
  rm -f "$server_lines"
  mkfifo "$server_lines"
  QV_RUN_DIR="$run_dir" QV_SERVER_PORT="$server_port" bash scripts/run-server.sh 9>&- 2>"$server_lines" &
  server_pid=$!
  exec 8<"$server_lines"
  rm -f "$server_lines"
  listening="" reason="" read_status=0
  while true; do
    IFS= read -r -t 120 line <&8 || { read_status=$?; break; }
    echo "$line" >&2
    case "$line" in
      "[dispatch] listening on "*) listening=1; break ;;
      "[dispatch] "*) reason="${line#\[dispatch\] }" ;;
    esac
  done
  if [ -z "$listening" ]; then
    # A read that timed out answers above 128; the end of the lines means the server ended.
    if [ "$read_status" -gt 128 ]; then
      echo "[run] the dispatch server did not start listening within 120 s; the overlay is not started" >&2
    else
      echo "[run] the dispatch server did not start${reason:+: $reason}; the overlay is not started" >&2
      case "$reason" in
        "another server is serving "*)
          echo "[run] stop that server first (a scripts/run-server.sh of its own, or one left from an earlier run), or give this run a folder of its own with QV_RUN_DIR" >&2 ;;
      esac
    fi
    exit 1
  fi
  cat <&8 >&2 &
  exec 8<&-
else
  echo "[run] no local dispatch server in this checkout: running the overlay alone"
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "[run] no display: the overlay needs a graphical X11 desktop (DISPLAY is not set)." >&2
  if [ -n "$server_pid" ]; then
    echo "[run] the dispatch server keeps running at $server_origin; press Ctrl+C to stop it." >&2
    wait "$server_pid"
  fi
  exit 1
fi
# The host reads raw input and grabs its shortcut through X11; under Wayland it runs on XWayland.
[ -n "${WAYLAND_DISPLAY:-}" ] && export GDK_BACKEND=x11

if [ ! -x "$host" ]; then
  echo "[run] the overlay was not built (the host has no process entry yet): $host" >&2
  exit 1
fi
args=()
[ -f "$cert" ] && args+=(--trust-loopback-cert "$cert")

# Whether the overlay still has to be paired, as far as the run can tell (its pairing lives in
# the web view's own storage): its set-up, which its first pairing leads into, has never ended.
pairing_wanted() {
  local settings="${XDG_CONFIG_HOME:-$HOME/.config}/$app_id/settings.json"
  ! node -e 'const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); process.exit(s.setupDone === true ? 0 : 1)' \
    "$settings" 2>/dev/null
}
if pairing_wanted; then
  echo "[run] starting the overlay: approve its pairing code with the unit key printed above;"
else
  echo "[run] starting the overlay (it was paired and set up before);"
fi
echo "[run] hold T to talk, Ctrl+Shift+R hides and shows it, QUIT on its keypad (twice) ends it"

# The web engine's own processes write their toolkit's warnings (GStreamer elements asked for
# properties their version lacks, and the like) to the overlay's standard error. They mean
# nothing to the player: they go to a log of the run, and the overlay's own lines to the
# terminal.
engine_log="$run_dir/web-engine.log"
: >"$engine_log"
keep_engine_lines() {
  exec 9>&-
  local line
  while IFS= read -r line; do
    case "$line" in
      "(WebKit"*"Process:"*) printf '%s\n' "$line" >>"$engine_log" ;;
      *) printf '%s\n' "$line" >&2 ;;
    esac
  done
}
"$host" "${args[@]}" 2> >(keep_engine_lines) &
host_pid=$!
# A signal interrupts the wait; the overlay then finishes its own exit, and its code counts.
while true; do
  status=0
  wait "$host_pid" || status=$?
  kill -0 "$host_pid" 2>/dev/null || break
done
host_pid=""
exit "$status"
