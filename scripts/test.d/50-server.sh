#!/usr/bin/env bash
# The dispatch server against its clients: the conformance suite (the front end's own link
# clients against the real binary on loopback, the restart after SIGKILL included), the
# loopback TLS set-up of scripts/run-server.sh, and a bounded fuzz run of the parsers.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
bin="$root/build/release/server/quenvale-dispatch"
if [ -f build/release/build.ninja ]; then
  bash scripts/web-build.sh
  cmake --build build/release --parallel 4 --target quenvale-dispatch
else
  bash scripts/build.sh build/release -DQV_WERROR=ON
fi

echo "[50-server] conformance suite"
export QV_DISPATCH_BIN="$bin"
npx tsc --noEmit -p e2e/server
npx vitest run --config e2e/server/vitest.config.mts

echo "[50-server] https and wss on loopback through scripts/run-server.sh"
run_dir="$(mktemp -d)"
port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
QV_RUN_DIR="$run_dir" bash scripts/run-server.sh --port "$port" 2>"$run_dir/log" &
server_pid=$!
cleanup() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf "$run_dir"; }
trap cleanup EXIT
for _ in $(seq 1 100); do grep -q "listening on https://" "$run_dir/log" 2>/dev/null && break; sleep 0.1; done
grep -q "listening on https://127.0.0.1:$port" "$run_dir/log" || { cat "$run_dir/log"; exit 1; }
grep -q "unit key (1A-01) that approves a pairing: QVK-" "$run_dir/log"
code="$(curl -sS --fail --cacert "$run_dir/tls/loopback.crt" -X POST "https://127.0.0.1:$port/api/radio/pair/start")"
echo "$code" | grep -q '"code":'
curl -sS --fail --cacert "$run_dir/tls/loopback.crt" -o /dev/null "https://localhost:$port/radio/pair?code=X"
# An untrusted certificate is an error, never ignored.
if curl -sS -o /dev/null "https://127.0.0.1:$port/radio/pair" 2>/dev/null; then
  echo "the loopback certificate was accepted without being trusted"; exit 1
fi
if [ -f web/dist/index.html ]; then
  curl -sS --fail --cacert "$run_dir/tls/loopback.crt" "https://127.0.0.1:$port/" | grep -q '<div id="root">'
fi
QV_CA="$run_dir/tls/loopback.crt" QV_PORT="$port" node e2e/server/tls-check.mjs

echo "[50-server] the demo unit's keys outlive a restart of scripts/run-server.sh"
key_in_log() { sed -n 's/.*unit key (1A-01) that approves a pairing: //p' "$1" | head -n 1; }
first_key="$(key_in_log "$run_dir/log")"
[ "$(stat -c %a "$run_dir/demo-keys")" = 600 ] || { echo "the keys file is not private"; exit 1; }
grep -qx "1A-01 $first_key" "$run_dir/demo-keys"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
QV_RUN_DIR="$run_dir" bash scripts/run-server.sh --port "$port" 2>"$run_dir/log2" &
server_pid=$!
for _ in $(seq 1 100); do grep -q "listening on https://" "$run_dir/log2" 2>/dev/null && break; sleep 0.1; done
[ "$(key_in_log "$run_dir/log2")" = "$first_key" ] || { echo "the second run printed another key"; cat "$run_dir/log2"; exit 1; }
code="$(curl -sS --fail --cacert "$run_dir/tls/loopback.crt" -X POST "https://127.0.0.1:$port/api/radio/pair/start" | sed 's/.*"code":"\([^"]*\)".*/\1/')"
status="$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$run_dir/tls/loopback.crt" \
  --data-urlencode "code=$code" --data-urlencode "key=$first_key" "https://127.0.0.1:$port/radio/pair")"
[ "$status" = 200 ] || { echo "the key printed by the first run does not approve ($status)"; exit 1; }
cleanup
trap - EXIT

echo "[50-server] scripts/run.sh: one run at a time, and the overlay's settings file never lost"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
started=$SECONDS
if QV_RUN_DIR="$run_dir" timeout 20 flock -o "$run_dir/run.lock" bash scripts/run.sh >"$run_dir/out" 2>&1; then
  echo "a second run.sh went on while the first held the lock"; exit 1
fi
grep -q "already running from another scripts/run.sh" "$run_dir/out" || { cat "$run_dir/out"; exit 1; }
[ $((SECONDS - started)) -lt 10 ]
origin="https://127.0.0.1:8443"
settings="$run_dir/settings.json"
# Files the overlay itself could not read stay byte for byte as they were.
for bad in '{"volume": 0.3, ' '[1, 2]' $'\xEF\xBB\xBF{"volume": 0.3}' $'{"deviceId": "mic\xFF"}' 'null'; do
  printf '%s' "$bad" >"$settings"
  cp "$settings" "$run_dir/before"
  node scripts/set-origin.mjs "$settings" "$origin" | grep -q "left as it is for the overlay"
  cmp -s "$settings" "$run_dir/before" || { echo "set-origin rewrote an unreadable file: $bad"; exit 1; }
done
# A readable one keeps every member and gains the origin; one with an origin is left alone.
printf '{"volume": 0.3, "deviceId": "usb-mic", "pttBinding": {"kind": "key", "code": 20}}' >"$settings"
node scripts/set-origin.mjs "$settings" "$origin" >/dev/null
node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (r.volume !== 0.3 || r.deviceId !== "usb-mic" || r.pttBinding.code !== 20 || r.cadOrigin !== process.argv[2]) process.exit(1);' \
  "$settings" "$origin"
printf '{"cadOrigin": "https://cad.example"}' >"$settings"
cp "$settings" "$run_dir/before"
node scripts/set-origin.mjs "$settings" "$origin"
cmp -s "$settings" "$run_dir/before"
rm "$settings"
node scripts/set-origin.mjs "$settings" "$origin" >/dev/null
grep -q "\"cadOrigin\": \"$origin\"" "$settings"
rm -rf "$run_dir"
trap - EXIT

echo "[50-server] scripts/run.sh: the server's key and approval page before the overlay, and a server that cannot start stops the run"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
port="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
run() { # DISPLAY for the overlay; the output goes to $run_dir/out
  status=0
  QV_RUN_DIR="$run_dir" QV_SERVER_PORT="$port" XDG_CONFIG_HOME="$run_dir/config" DISPLAY="$1" \
    timeout 120 bash scripts/run.sh >"$run_dir/out" 2>&1 || status=$?
}
# An overlay that cannot open its display ends the run after the server's lines.
run :23999
[ "$status" != 0 ] && [ "$status" != 124 ] || { echo "run.sh ended with $status"; cat "$run_dir/out"; exit 1; }
line_of() { grep -n -m 1 -F "$1" "$run_dir/out" | cut -d: -f1; }
page="$(line_of "[run-server] approval page:   https://127.0.0.1:$port/radio/pair")"
key="$(line_of "[run-server] unit key (1A-01) that approves a pairing: QVK-")"
overlay="$(line_of "[run] starting the overlay: approve its pairing code with the unit key printed above")"
[ -n "$page" ] && [ -n "$key" ] && [ -n "$overlay" ] && [ "$page" -lt "$key" ] && [ "$key" -lt "$overlay" ] ||
  { echo "the key and the approval page are not above the overlay's start"; cat "$run_dir/out"; exit 1; }
# Another server holds the data folder: said so, and no overlay.
flock "$run_dir/server-data/dispatch.lock" sleep 120 &
holder=$!
for _ in $(seq 1 100); do flock -n "$run_dir/server-data/dispatch.lock" true || break; sleep 0.05; done
run :23999
kill "$holder"; wait "$holder" 2>/dev/null || true
[ "$status" = 1 ] || { echo "run.sh ended with $status"; cat "$run_dir/out"; exit 1; }
grep -q "^\[run\] the dispatch server did not start: another server is serving $run_dir/server-data" "$run_dir/out" &&
  grep -q "^\[run\] stop that server first" "$run_dir/out" && ! grep -q "starting the overlay" "$run_dir/out" ||
  { echo "run.sh went on without its server"; cat "$run_dir/out"; exit 1; }
rm -rf "$run_dir"
trap - EXIT

echo "[50-server] fuzzing the parsers for 30 s"
mkdir -p build/fuzz/corpus
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Iserver \
  server/fuzz/parsers_fuzz.cpp server/core/protocol.cpp server/core/url.cpp -o build/fuzz/parsers_fuzz
cp server/fuzz/corpus/* build/fuzz/corpus/
build/fuzz/parsers_fuzz -max_total_time=30 -max_len=4096 -rss_limit_mb=1024 -timeout=5 \
  -print_final_stats=1 build/fuzz/corpus 2>&1 | tail -n 12
