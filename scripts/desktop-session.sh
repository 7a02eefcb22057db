#!/usr/bin/env bash
# A headless desktop for the host: Xvfb, xcompmgr (transparency needs a compositing manager),
# openbox (keep-above, frames, focus) and PulseAudio with a null sink and a sine source as the
# default microphone. Source this file, then call desktop_session_start and, at the end,
# desktop_session_stop; each service is stopped by the process id it was started with.

# Builds the end-to-end suite's host (the host with the test hooks: remote inspector, update
# endpoint from the environment) in the release tree, the tree 20-cpp builds, and exports its path
# as QV_E2E_HOST. Needs $root.
build_e2e_host() {
  bash "$root/scripts/web-build.sh"
  if [ ! -f "$root/build/release/build.ninja" ]; then
    cmake -S "$root" -B "$root/build/release" -G Ninja -DQV_WERROR=ON >/dev/null
  fi
  cmake --build "$root/build/release" --parallel --target quenvale-radio-e2e
  export QV_E2E_HOST="$root/build/release/src/quenvale-radio-e2e"
}

# Prints QV_DISPLAY_NUMBER, or else the first display number from 90 to 140 that no X server holds.
free_display_number() {
  if [ -n "${QV_DISPLAY_NUMBER:-}" ]; then
    echo "$QV_DISPLAY_NUMBER"
    return
  fi
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      echo "$n"
      return
    fi
  done
}

desktop_session_start() {
  export DISPLAY=":$(free_display_number)"
  QV_SESSION_DIR="$(mktemp -d /tmp/qv-desktop-session-XXXXXX)"
  export QV_SESSION_DIR

  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -noreset -nolisten tcp >"$QV_SESSION_DIR/xvfb.log" 2>&1 &
  QV_XVFB_PID=$!
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  xcompmgr -n >"$QV_SESSION_DIR/xcompmgr.log" 2>&1 &
  QV_XCOMPMGR_PID=$!
  openbox >"$QV_SESSION_DIR/openbox.log" 2>&1 &
  QV_OPENBOX_PID=$!

  # PulseAudio of this session only: its own runtime folder, no system-wide instance.
  export XDG_RUNTIME_DIR="$QV_SESSION_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=no -L "module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
    -L "module-null-sink sink_name=qv_null" \
    -L "module-sine-source source_name=qv_sine frequency=440" \
    >"$QV_SESSION_DIR/pulse.log" 2>&1 &
  QV_PULSE_PID=$!
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-source qv_sine >/dev/null 2>&1 || true
  pactl set-default-sink qv_null >/dev/null 2>&1 || true
  # Let the window manager take the screen before a test maps a window.
  for _ in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

desktop_session_stop() {
  for pid in ${QV_PULSE_PID:-} ${QV_OPENBOX_PID:-} ${QV_XCOMPMGR_PID:-} ${QV_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in ${QV_PULSE_PID:-} ${QV_OPENBOX_PID:-} ${QV_XCOMPMGR_PID:-} ${QV_XVFB_PID:-}; do
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${QV_SESSION_DIR:-}" ] && rm -rf "$QV_SESSION_DIR"
}
