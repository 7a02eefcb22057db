#!/usr/bin/env bash
# The installer under Wine, as a player and the self-updater use it:
#  1. a quiet install (/S) puts the program, the loader, the uninstaller and the Start-menu entry
#     into the user's programs folder, registers the uninstaller for the user, and says in its
#     log that there is no WebView2 Runtime (Wine has none), without failing;
#  2. the installed program starts (with the tests' WebView2 loader put beside it, as
#     tests/platform/windows/webview2/host_run.sh does) and keeps a setting;
#  3. installed again while it runs, with /RUN: the installer says at once what it waits for and
#     asks the program to quit, which saves its place and ends as its tray's Quit does; the
#     installer then replaces it and starts the new one; that one, with no standard error,
#     writes its log lines to the log file. While a program that cannot take the request (its
#     message box is up) holds the file, a passive install ends by itself with exit code 2 and
#     a quiet uninstall removes nothing, says why in its log and ends with exit code 2;
#  4. the registered quiet uninstall removes the program (its work done when it returns) and
#     keeps the settings and the local data; with /REMOVEDATA (after an install into a folder given with /D=, named in letters
#     beyond ASCII, which the installer's log keeps in UTF-8) both go too; /D= naming a file is
#     refused with exit code 3 and installs nothing.
# Needs the Wine prefix and the X display of the Windows test step (DISPLAY, WINEPREFIX), and
# xdotool. Runs alone (it shares the prefix's settings folder and message box).
#   install_run.sh WINE_RUN SETUP TEST_LOADER
# With QV_SHOTS set, the installer's pages (basicUi), its passive progress and its page for a
# missing runtime are photographed into that folder too.
set -euo pipefail
wine_run=$1 setup=$2 test_loader=$3
work="$(mktemp -d /tmp/qv-install-run-XXXXXX)"
source "$(dirname "$0")/../../../support/wine_steps.sh"
trap end_started EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/journal.txt "$data/installer.log" "$data/quenvale-radio.log"; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# No menu entries of the installed programs on the build machine's desktop.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};winemenubuilder.exe="
users="$WINEPREFIX/drive_c/users/$(id -un)/AppData"
programs="$users/Local/Programs/Quenvale Radio"
config="$users/Roaming/net.quenvale.radio.overlay"
data="$users/Local/net.quenvale.radio.overlay"
menu="$users/Roaming/Microsoft/Windows/Start Menu/Programs/Quenvale Radio.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\net.quenvale.radio.overlay'
rm -rf "$programs" "$config" "$data" "$menu"
"$wine_run" reg delete "$key" /f >/dev/null 2>&1 || true

# --- 1. quiet install ---------------------------------------------------------------------
"$wine_run" "$setup" /S >"$work/setup1.log" 2>&1 || fail "the quiet install ended with $?"
for file in quenvale-radio.exe WebView2Loader.dll uninstall.exe uninstaller.exe; do
  [ -f "$programs/$file" ] || fail "no $file in the programs folder"
done
cmp -s "$programs/quenvale-radio.exe" "$(dirname "$setup")/src/installer/quenvale-radio.exe" ||
  fail "the installed program is not the built one"
[ -f "$menu" ] || fail "no Start-menu entry"
"$wine_run" reg query "$key" >"$work/uninstall-key.log" 2>&1 || fail "no uninstaller registered"
install_dir='C:\users\'"$(id -un)"'\AppData\Local\Programs\Quenvale Radio'
while IFS='|' read -r name value; do
  grep -Fq "    $name    $value" "$work/uninstall-key.log" ||
    fail "the uninstaller's $name is not $value"
done <<EOT
DisplayName|REG_SZ    Quenvale Radio
DisplayVersion|REG_SZ    0.6.0
Publisher|REG_SZ    Quenvale
DisplayIcon|REG_SZ    $install_dir\\quenvale-radio.exe,0
UninstallString|REG_SZ    "$install_dir\\uninstall.exe"
QuietUninstallString|REG_SZ    "$install_dir\\uninstall.exe" /S
NoModify|REG_DWORD    0x1
NoRepair|REG_DWORD    0x1
EstimatedSize|REG_DWORD    0x
EOT
grep -q '^\[installer\] no WebView2 Runtime found: .*https://developer.microsoft.com/microsoft-edge/webview2/' \
  "$data/installer.log" || fail "the installer's log does not say the runtime is missing"
echo "ok - quiet install: files, Start-menu entry, uninstaller registered, missing runtime logged"

# --- 2. the installed program starts ------------------------------------------------------
cp "$test_loader" "$programs/WebView2Loader.dll"
journal="$work/journal.txt" commands="$work/commands.txt"
touch "$commands"
QV_FAKE_WEBVIEW2_JOURNAL="$(windows_path "$journal")" \
  QV_FAKE_WEBVIEW2_COMMANDS="$(windows_path "$commands")" \
  "$wine_run" "$programs/quenvale-radio.exe" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_for "grep -q '^navigate http://quenvale.localhost/index.html' '$journal'" 60 ||
  fail "the installed program did not load its page"
call 1 set_settings '{"patch":{"volume":0.5}}'
wait_for "answered 1" || fail "set_settings was not answered"
grep -q '"volume": 0.5' "$config/settings.json" || fail "the setting was not kept"
echo "ok - the installed program runs and keeps a setting"

# --- 3. installed again over the running program ------------------------------------------
# Started as Explorer starts it (Wine's start), with no standard error to hand on to the program
# it starts.
"$wine_run" start /wait /unix "$setup" /S /RUN >"$work/setup2.log" 2>&1 &
setup_pid=$!
pids+=("$setup_pid")
wait_for "grep -q '^\[installer\] waiting for the running Quenvale Radio to end' '$data/installer.log'" 30 ||
  fail "the installer did not wait for the running program"
kill -0 "$setup_pid" 2>/dev/null || fail "the installer ended while the program ran"
grep -q '^\[installer\] waiting for the running Quenvale Radio to end: asking it to quit (if it stays, end it with Quit in its tray menu)' \
  "$data/installer.log" || fail "the installer did not say what it waits for and how to end it"
rm -f "$config/window-position.json"
code=0
wait "$host_pid" || code=$?
[ "$code" -eq 0 ] || fail "the program asked to quit by the installer ended with $code"
grep -Eq '"x": *-?[0-9]+' "$config/window-position.json" 2>/dev/null ||
  fail "the program asked to quit did not save its place"
code=0
wait "$setup_pid" || code=$?
[ "$code" -eq 0 ] || fail "the install over the running program ended with $code"
grep -q '^\[installer\] starting Quenvale Radio' "$data/installer.log" || fail "/RUN did not start it"
cmp -s "$programs/WebView2Loader.dll" "$test_loader" && fail "the loader was not replaced"
# The program /RUN started has the SDK's loader: no runtime, said in its log file and a box.
wait_for "grep -q ' \[webview2\] the WebView2 Runtime is unavailable' '$data/quenvale-radio.log'" 60 ||
  fail "the started program's log line is not in its log file"
wait_for "xdotool search --name '^Quenvale Radio\$'" 30 || fail "no message box of the started program"
echo "ok - the install asked the running program to quit, replaced it and started it (log file written)"

# That program holds its file and, with its box up, cannot take a request to quit: a passive
# install ends by itself with 2 after its wait, and a quiet uninstall removes nothing and says why.
"$wine_run" "$setup" /PASSIVE >"$work/setup-passive.log" 2>&1 &
passive_pid=$!
pids+=("$passive_pid")
"$wine_run" "$programs/uninstall.exe" /S >"$work/uninstall-held.log" 2>&1 &
uninstall_pid=$!
pids+=("$uninstall_pid")
code=0
wait "$passive_pid" || code=$?
[ "$code" -eq 2 ] || fail "the passive install over a program that stays ended with $code"
grep -q '^\[installer\] Quenvale Radio is still running; nothing was replaced' "$data/installer.log" ||
  fail "the passive install did not say why it ended"
code=0
wait "$uninstall_pid" || code=$?
[ "$code" -eq 2 ] || fail "the quiet uninstall over a program that stays ended with $code"
grep -q '^\[uninstaller\] waiting for the running Quenvale Radio to end: asking it to quit' \
  "$data/uninstaller.log" || fail "the uninstall did not say what it waited for"
grep -Fq '[uninstaller] Quenvale Radio is still running; nothing was removed (end it with Quit in its tray menu, then uninstall again)' \
  "$data/uninstaller.log" || fail "the uninstall over the running program did not say why it removed nothing"
for file in quenvale-radio.exe uninstall.exe uninstaller.exe; do
  [ -f "$programs/$file" ] || fail "the uninstall over the running program removed $file"
done
close_message_box_of || fail "the started program's message box did not close"
echo "ok - over a program that stays, a passive install ends with 2 and an uninstall says why it removed nothing"

# --- 4. uninstall, keeping and removing the player's data ---------------------------------
quiet="$(sed -n 's/^ *QuietUninstallString *REG_SZ *//p' "$work/uninstall-key.log" | tr -d '\r')"
# It returns once its work is done; uninstall.exe itself, and with it the folder, go once it has
# ended.
eval "\"\$wine_run\" $quiet" >"$work/uninstall1.log" 2>&1 || fail "the quiet uninstall ended with $?"
for file in quenvale-radio.exe WebView2Loader.dll uninstaller.exe; do
  [ ! -e "$programs/$file" ] || fail "the quiet uninstall had not removed $file when it returned"
done
! "$wine_run" reg query "$key" >/dev/null 2>&1 || fail "the uninstaller is still registered"
wait_for "[ ! -e '$programs' ]" 60 || fail "the programs folder was not removed: $(ls -A "$programs")"
[ ! -e "$menu" ] || fail "the Start-menu entry was not removed"
[ -f "$config/settings.json" ] || fail "the uninstall removed the settings"
[ -d "$data" ] || fail "the uninstall removed the local data"
echo "ok - uninstalled; the settings and the local data are kept"

# A file where the folder should be: refused, nothing installed anywhere.
echo "not a folder" >"$work/a-file"
code=0
"$wine_run" "$setup" /S "/D=$(windows_path "$work/a-file")" >"$work/setup-file.log" 2>&1 || code=$?
[ "$code" -eq 3 ] || fail "the install into a file ended with $code"
[ "$(cat "$work/a-file")" = "not a folder" ] || fail "the install into a file changed it"
[ ! -e "$programs" ] || fail "the install into a file installed elsewhere"
grep -Fq "[installer] $(windows_path "$work/a-file") is a file, not a folder; nothing was installed" \
  "$data/installer.log" || fail "the install into a file did not say why"
echo "ok - /D= naming a file is refused with 3 and installs nothing"

# (Wine quotes an argument with a space, and NSIS takes /D= unquoted only.) The log is UTF-8.
other="$work/Tëst-Földer…☃"
"$wine_run" "$setup" /S "/D=$(windows_path "$other")" >"$work/setup3.log" 2>&1 ||
  fail "the install into a chosen folder ended with $?"
[ -f "$other/quenvale-radio.exe" ] || fail "/D= did not choose the folder"
grep -Fq "[installer] installed Quenvale Radio 0.6.0 into $(windows_path "$other")" "$data/installer.log" ||
  fail "the installer's log does not name the folder in UTF-8: $(grep 'installed' "$data/installer.log" | od -c | head -5)"
"$wine_run" "$other/uninstall.exe" /S /REMOVEDATA >"$work/uninstall2.log" 2>&1 ||
  fail "the uninstall with /REMOVEDATA ended with $?"
[ ! -e "$other/quenvale-radio.exe" ] && [ ! -e "$config" ] && [ ! -e "$data" ] ||
  fail "/REMOVEDATA left the program, the settings or the local data"
wait_for "[ ! -e '$other' ]" 60 || fail "the uninstall with /REMOVEDATA left its folder"
echo "ok - with /REMOVEDATA the settings and the local data go too"

# --- pictures of the installer's pages (only with QV_SHOTS) --------------------------------
[ -n "${QV_SHOTS:-}" ] || exit 0
mkdir -p "$QV_SHOTS"
shoot() {  # shoot NAME: the installer's window once it shows TEXT... (after its pages paint)
  sleep 1
  import -window root "$QV_SHOTS/$1.png"
}
# (Each page adds to the window's title.)
page() { xdotool search --name '^Quenvale Radio Setup' 2>/dev/null | head -1; }
"$wine_run" "$setup" /BASICUI >"$work/shots-basic.log" 2>&1 &
shots_pid=$!
pids+=("$shots_pid")
press() {  # press KEYS...: on the installer's window
  wait_for "[ -n \"\$(page)\" ]" 30 || fail "no installer window in basicUi mode"
  xdotool windowactivate --sync "$(page)" key "$@"
}
wait_for "[ -n \"\$(page)\" ]" 30 || fail "no installer window in basicUi mode"
shoot installer-welcome
press Return
shoot installer-folder
press Return
wait_for "grep -q 'no WebView2 Runtime found' '$data/installer.log'" 30 || fail "no basicUi install"
shoot installer-finish-no-runtime
press Return  # Finish (without a runtime the program is not started)
wait "$shots_pid" || fail "the basicUi install ended with $?"

# Passive: the progress while the installer waits for a running radio.
cp "$test_loader" "$programs/WebView2Loader.dll"
# A new journal, and no commands of the first run (the loader reads its file from the start).
: >"$journal"
: >"$commands"
QV_FAKE_WEBVIEW2_JOURNAL="$(windows_path "$journal")" \
  QV_FAKE_WEBVIEW2_COMMANDS="$(windows_path "$commands")" \
  "$wine_run" "$programs/quenvale-radio.exe" >"$work/host2.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
wait_for "grep -q '^navigate ' '$journal'" 60 || fail "the program did not start again"
"$wine_run" "$setup" /PASSIVE >"$work/shots-passive.log" 2>&1 &
shots_pid=$!
pids+=("$shots_pid")
wait_for "grep -q 'waiting for the running' '$data/installer.log'" 30 || fail "no passive wait"
shoot installer-passive-waiting
call 3 quit_app '{}'
wait "$host_pid" || true
wait "$shots_pid" || fail "the passive install ended with $?"

# The uninstaller's choice to keep or remove the player's data (kept here).
"$wine_run" "$programs/uninstall.exe" >"$work/shots-uninstall.log" 2>&1 &
shots_pid=$!
pids+=("$shots_pid")
uninstaller() { xdotool search --name '^Quenvale Radio Uninstall' 2>/dev/null | head -1; }
wait_for "[ -n \"\$(uninstaller)\" ]" 30 || fail "no uninstaller window"
xdotool windowactivate --sync "$(uninstaller)" key Return
shoot uninstaller-keeps-data
xdotool windowactivate --sync "$(uninstaller)" key Return
wait_for "[ ! -e '$programs/quenvale-radio.exe' ]" 30 || fail "the uninstaller did not remove it"
xdotool windowactivate --sync "$(uninstaller)" key Return || true
wait "$shots_pid" || fail "the uninstaller ended with $?"
[ -d "$data" ] || fail "the uninstaller's default removed the player's data"
echo "ok - pictures of the installer in $QV_SHOTS"
