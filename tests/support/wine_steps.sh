# Steps the Windows tests' scripts share (sourced by them): ending what they started, waiting for a condition, Windows
# paths of the build machine's files, the message box of the program's title, and the commands
# of the tests' WebView2 loader (tests/platform/windows/webview2/fake_loader), which reads page messages from the
# file $commands and writes what the program posts to the file $journal.

# What a script started (their process ids in pids, ended at its exit with end_started) and its
# work folder $work (removed then).
pids=()
end_started() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}

# waits up to $2 seconds (default 30) for the command $1 to succeed
wait_for() {
  local end=$((SECONDS + ${2:-30}))
  until eval "$1" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# The Windows path of a file of the build machine (Wine's drive Z:).
windows_path() { echo "Z:${1//\//\\}"; }

# Answers the program's message box ("Quenvale Radio"), No where it asks and OK elsewhere, until
# the process $1 has ended, or without $1 until no window of that title is left; fails when that
# takes more than 30 s. Wine maps more than one window of the box's title (the box and a window of
# its own behind it), and which one comes first varies: each is answered.
close_message_box_of() {
  local pid=${1:-}
  for _ in $(seq 1 30); do
    local windows
    windows="$(xdotool search --name '^Quenvale Radio$' 2>/dev/null || true)"
    if [ -n "$pid" ]; then
      kill -0 "$pid" 2>/dev/null || return 0
    elif [ -z "$windows" ]; then
      return 0
    fi
    for window in $windows; do
      # No on a box that offers to open a page (nothing opens); OK on the others.
      xdotool windowactivate --sync "$window" key n 2>/dev/null || true
      sleep 0.3
      xdotool search --name '^Quenvale Radio$' 2>/dev/null | grep -qx "$window" || continue
      xdotool windowactivate --sync "$window" key Return 2>/dev/null ||
        xdotool key --window "$window" Return 2>/dev/null || true
    done
    sleep 1
  done
  return 1
}

# The page sends a message to the program: send TEXT, or call ID COMMAND ARGS_JSON_TEXT for a
# command; answered ID succeeds once the program has answered it.
send() { printf '%s\n' "$*" >>"$commands"; }
call() {
  send "message http://quenvale.localhost/index.html {\"id\":$1,\"cmd\":\"$2\",\"args\":$(printf '%s' "$3" | sed 's/["\\]/\\&/g; s/^/"/; s/$/"/')}"
}
answered() { grep -q "^post {\"id\":$1," "$journal"; }
