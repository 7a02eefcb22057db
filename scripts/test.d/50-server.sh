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
cleanup
trap - EXIT

echo "[50-server] fuzzing the parsers for 30 s"
mkdir -p build/fuzz/corpus
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Iserver \
  server/fuzz/parsers_fuzz.cpp server/core/protocol.cpp server/core/url.cpp -o build/fuzz/parsers_fuzz
cp server/fuzz/corpus/* build/fuzz/corpus/
build/fuzz/parsers_fuzz -max_total_time=30 -max_len=4096 -rss_limit_mb=1024 -timeout=5 \
  -print_final_stats=1 build/fuzz/corpus 2>&1 | tail -n 12
