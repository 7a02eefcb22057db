#!/usr/bin/env bash
# Runs the local dispatch server that the desktop overlay and web mode talk to: https and wss
# on 127.0.0.1 with a certificate made for loopback once, a demo community created once (its
# keys kept in build/run/demo-keys, readable by this user alone), and the built front end
# (web/dist) served on the same origin.
#   scripts/run-server.sh [--port PORT]      (or QV_SERVER_PORT; default 8443)
# QV_RUN_DIR moves the certificate, the keys and the data away from build/run (the tests use it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
port="${QV_SERVER_PORT:-8443}"
if [ "${1:-}" = "--port" ] && [ -n "${2:-}" ]; then port="$2"; fi
bin="$root/build/release/server/quenvale-dispatch"
[ -x "$bin" ] || bash "$root/scripts/build.sh" "$root/build/release"

run_dir="${QV_RUN_DIR:-$root/build/run}"
tls_dir="$run_dir/tls"
data_dir="$run_dir/server-data"
keys_file="$run_dir/demo-keys"
mkdir -p "$tls_dir" "$data_dir"

# A self-signed certificate for 127.0.0.1 and localhost only; the overlay trusts it for
# that host alone.
if [ ! -s "$tls_dir/loopback.crt" ] || [ ! -s "$tls_dir/loopback.key" ]; then
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -days 825 -subj "/CN=Quenvale Radio loopback" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth" \
    -keyout "$tls_dir/loopback.key" -out "$tls_dir/loopback.crt.tmp" 2>/dev/null)
  # run.sh starts the overlay as soon as the certificate is there: it appears whole.
  mv "$tls_dir/loopback.crt.tmp" "$tls_dir/loopback.crt"
  echo "[run-server] made a loopback certificate: $tls_dir/loopback.crt" >&2
fi

adm() { "$bin" admin --data "$data_dir" "$@" >/dev/null; }
if [ ! -s "$data_dir/dispatch.db" ] || ! "$bin" admin --data "$data_dir" list demo | grep -q '^community demo'; then
  adm --create community-add demo "Quenvale Demo"
  adm department-add demo LEO "Law Enforcement"
  adm department-add demo FD "Fire Department"
  adm department-add demo DOT "Department of Transportation"
  adm channel-add demo 106900 "LEO RTO"
  adm channel-add demo 92600 "FD RTO"
  adm channel-add demo 81000 "TOW"
  adm channel-add demo 115900 "DOT RTO"
  adm channel-add demo 155475 "LEO TAC" --access LEO
  adm unit-add demo 1A-01 --departments LEO,DOT
  adm unit-add demo DISPATCH --dispatcher
  rm -f "$keys_file"  # keys of an earlier community approve nothing here
  echo "[run-server] created the demo community in $data_dir" >&2
fi

# The server keeps keys only as hashes: the demo unit's keys are issued once and kept in a
# file only this user can read, so a key printed by an earlier run still approves. They are
# issued again only when that file is gone.
key_of() { { sed -n "s/^$1 //p" "$keys_file" 2>/dev/null || true; } | head -n 1; }
unit_key="$(key_of 1A-01)"
dispatch_key="$(key_of DISPATCH)"
if [ -z "$unit_key" ] || [ -z "$dispatch_key" ]; then
  unit_key="$("$bin" admin --data "$data_dir" unit-rekey demo 1A-01 | sed 's/.*key: //')"
  dispatch_key="$("$bin" admin --data "$data_dir" unit-rekey demo DISPATCH | sed 's/.*key: //')"
  (umask 077 && printf '1A-01 %s\nDISPATCH %s\n' "$unit_key" "$dispatch_key" >"$keys_file.tmp")
  mv "$keys_file.tmp" "$keys_file"
  echo "[run-server] issued the demo unit's keys, kept in $keys_file" >&2
fi
origin="https://127.0.0.1:$port"
cat >&2 <<INFO
[run-server] approval page:   $origin/radio/pair
[run-server] unit key (1A-01) that approves a pairing: $unit_key
[run-server] dispatcher key:  $dispatch_key   (wss://127.0.0.1:$port/dispatch/ws)
[run-server] certificate:     $tls_dir/loopback.crt
INFO

web_args=()
[ -f "$root/web/dist/index.html" ] && web_args=(--web-root "$root/web/dist")
exec "$bin" serve --data "$data_dir" --listen 127.0.0.1 --port "$port" \
  --tls-cert "$tls_dir/loopback.crt" --tls-key "$tls_dir/loopback.key" "${web_args[@]}"
