#!/usr/bin/env bash
# The release step (scripts/release-windows.sh) over an already built Windows tree, with a key
# pair made here and thrown away: signed with the right password, the installer's signature
# verifies with minisign against the public key; with a wrong password, or a key file that is
# not there, the step fails, says why and leaves no signature beside the installer.
#   release_run.sh BUILD_DIR [the CMake arguments the tree was built with...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build=$1
shift
work="$(mktemp -d /tmp/qv-release-run-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/release.log" ] && tail -n 20 "$work/release.log" >&2
  exit 1
}

printf 'pass-1\npass-1\n' | minisign -G -p "$work/key.pub" -s "$work/key.sec" >/dev/null 2>&1 ||
  fail "no key pair could be made"
setup="$(ls "$build"/Quenvale-Radio-*-x64-setup.exe)"
signature="$setup.minisig"

QV_MINISIGN_PASSWORD=pass-1 bash "$root/scripts/release-windows.sh" --key "$work/key.sec" \
  "$build" "$@" >"$work/release.log" 2>&1 || fail "the release step failed"
minisign -V -p "$work/key.pub" -m "$setup" >"$work/verify.log" 2>&1 ||
  fail "the signature does not verify against the public key"
grep -q "Trusted comment: $(basename "$setup") version " "$work/verify.log" ||
  fail "the signature's trusted comment does not name the installer and its version"
grep -q "does not verify against the update key built into the program" "$work/release.log" ||
  fail "the step did not say that a throw-away key is not the program's"
echo "ok - signed with the caller's key; minisign verifies the installer's signature"

while IFS='|' read -r password key said; do
  QV_MINISIGN_PASSWORD="$password" bash "$root/scripts/release-windows.sh" --key "$key" \
    "$build" "$@" >"$work/release.log" 2>&1 && fail "the release step took $key with '$password'"
  grep -q "$said" "$work/release.log" || fail "the release step did not say: $said"
  [ ! -e "$signature" ] || fail "a failed release left a signature beside the installer"
  [ ! -e "$signature.tmp" ] || fail "a failed release left its unfinished signature"
done <<EOT
wrong|$work/key.sec|signing failed (minisign exited with
pass-1|$work/missing.key|cannot read the secret key file
EOT
echo "ok - a wrong password or a missing key fails the release and leaves no signature"
