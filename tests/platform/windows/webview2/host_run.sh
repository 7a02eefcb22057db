#!/usr/bin/env bash
# The whole Windows executable under Wine, twice:
#  1. with the SDK's own WebView2Loader.dll, which finds no WebView2 Runtime under Wine: the
#     program shows the message box that says what is missing and where to get it, logs the
#     loader's error, and ends when the player closes the box, without writing any settings;
#  2. with the tests' loader (fake_loader), from start to quit: the page loads, the set-up
#     routine has run (the settings answer the page, the microphone handler grants, the tray
#     icon shows in Wine's tray window), the talk key held over the stand-in game reaches the page as
#     "ptt://press" and "ptt://release", a second start shows the running radio and ends, and
#     the page's quit saves the window position.
# Needs the Wine prefix and the X display of the Windows test step (DISPLAY, WINEPREFIX), and
# xdotool. Runs alone (other programs of the prefix would share the settings folder and focus).
#   host_run.sh WINE_RUN EXE SDK_LOADER TEST_LOADER GAME
# With QV_SHOTS set, the message box's screenshot goes there.
set -euo pipefail
wine_run=$1 exe=$2 sdk_loader=$3 test_loader=$4 game=$5
work="$(mktemp -d /tmp/qv-webview2-run-XXXXXX)"
source "$(dirname "$0")/../../../support/wine_steps.sh"
trap end_started EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/journal.txt; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

config="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/net.quenvale.radio.overlay"
rm -rf "$config"

# --- 1. no runtime ------------------------------------------------------------------------
mkdir -p "$work/sdk"
cp "$exe" "$sdk_loader" "$work/sdk/"
"$wine_run" "$work/sdk/$(basename "$exe")" >"$work/missing.log" 2>&1 &
missing_pid=$!
pids+=("$missing_pid")
wait_for "xdotool search --name '^Quenvale Radio\$'" 60 || fail "no message box for the missing runtime"
box="$(xdotool search --name '^Quenvale Radio$' | head -1)"
if [ -n "${QV_SHOTS:-}" ]; then
  mkdir -p "$QV_SHOTS"
  sleep 0.5  # the box paints after it maps
  import -window root "$QV_SHOTS/missing-runtime.png" || true
fi
wait_for "grep -q 'the WebView2 Runtime is unavailable' '$work/missing.log'" 10 ||
  fail "the loader's error was not logged"
close_message_box_of "$missing_pid" || fail "the message box for the missing runtime did not close"
code=0
wait "$missing_pid" || code=$?
[ "$code" -ne 0 ] || fail "the program without a runtime ended with 0"
grep -q '^\[webview2\] the WebView2 Runtime is unavailable: .*(0x80070002)' "$work/missing.log" ||
  fail "the log does not name the loader's error"
[ ! -e "$config/settings.json" ] || fail "the settings were written without a runtime"
echo "ok - without a runtime: message box, loader error logged, exit $code, no settings"

# --- 2. start to quit ---------------------------------------------------------------------
mkdir -p "$work/run"
cp "$exe" "$work/run/"
cp "$test_loader" "$work/run/WebView2Loader.dll"
touch "$work/commands.txt"
journal="$work/journal.txt"
QV_FAKE_WEBVIEW2_JOURNAL="$(windows_path "$journal")" \
  QV_FAKE_WEBVIEW2_COMMANDS="$(windows_path "$work/commands.txt")" \
  "$wine_run" "$work/run/$(basename "$exe")" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
commands="$work/commands.txt"

wait_for "grep -q '^navigate http://quenvale.localhost/index.html' '$journal'" 60 ||
  fail "the page was not loaded"
call 1 get_settings '{}'
wait_for "answered 1" || fail "get_settings was not answered"
grep '^post {"id":1,' "$journal" | grep -q '"ok":true' || fail "get_settings failed"
send "permission 1"
wait_for "grep -q '^permission kind=1 state=1 handled=1' '$journal'" ||
  fail "the set-up routine did not install the microphone grant"
# Wine shows its own tray window once a program has put an icon there.
wait_for "xdotool search --name '^Wine System Tray\$'" 10 || fail "no tray icon"
kill -0 "$host_pid" 2>/dev/null || fail "the host ended during set-up"
echo "ok - set-up ran: settings answered, microphone granted, tray icon shown, host running"

call 2 set_ptt_enabled '{"enabled":true}'
wait_for "answered 2" || fail "set_ptt_enabled was not answered"
"$wine_run" "$game" qv-webview2-game >"$work/game.log" 2>&1 &
game_pid=$!
pids+=("$game_pid")
wait_for "xdotool search --name '^Quenvale test game\$'" 30 || fail "the game did not start"
game_window="$(xdotool search --name '^Quenvale test game$' | head -1)"
wait_for "[ \"\$(xdotool getwindowfocus)\" = '$game_window' ]" 30 ||
  xdotool windowactivate --sync "$game_window" || fail "the game has no focus"
xdotool mousemove --window "$game_window" 200 200
xdotool keydown t
wait_for "grep -q '^post {\"event\":\"ptt://press\"' '$journal'" 10 || {
  xdotool keyup t
  fail "the talk key's press did not reach the page"
}
xdotool keyup t
wait_for "grep -q '^post {\"event\":\"ptt://release\"' '$journal'" 10 ||
  fail "the talk key's release did not reach the page"
echo "ok - the talk key held over the game reached the page as ptt://press and ptt://release"
kill "$game_pid" 2>/dev/null || true

# A second start on the same profile hands over to the running radio: the hidden overlay is
# shown again and the second program ends at once with 0.
call 3 set_overlay_visible '{"visible":false}'
wait_for "answered 3" || fail "set_overlay_visible was not answered"
overlay_shown() { xdotool search --onlyvisible --name '^Quenvale Radio$' >/dev/null; }
wait_for "! overlay_shown" 10 || fail "the overlay was not hidden"
"$wine_run" "$work/run/$(basename "$exe")" >"$work/second.log" 2>&1 &
second_pid=$!
pids+=("$second_pid")
wait_for "! kill -0 $second_pid 2>/dev/null" 30 || fail "the second start did not end"
code=0
wait "$second_pid" || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code"
grep -q 'the radio is already running; showing it' "$work/second.log" ||
  fail "the second start did not find the running radio"
wait_for overlay_shown 10 ||
  fail "the running radio was not shown for the second start"
kill -0 "$host_pid" 2>/dev/null || fail "the running radio ended on the second start"
echo "ok - a second start showed the running radio and ended with 0"

rm -f "$config/window-position.json"
call 4 quit_app '{}'
code=0
wait "$host_pid" || code=$?
[ "$code" -eq 0 ] || fail "quit_app ended the host with $code"
grep -Eq '"x": *-?[0-9]+' "$config/window-position.json" 2>/dev/null ||
  fail "no window position was saved at quit"
echo "ok - quit_app saved the position ($(tr -d '\n' <"$config/window-position.json")) and ended with 0"
