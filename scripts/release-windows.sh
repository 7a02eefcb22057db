#!/usr/bin/env bash
# Builds the Windows release: the installer BUILD_DIR/Quenvale-Radio-<version>-x64-setup.exe
# (scripts/build-windows.sh, BUILD_DIR build/windows unless given) and its minisign signature
# beside it (the same name with .minisig added), which the radios' self-updater checks against
# the update key built into them (updatePublicKey in community.json).
#   scripts/release-windows.sh --key SECRET_KEY_FILE [BUILD_DIR [extra CMake arguments...]]
# The secret key's password comes from QV_MINISIGN_PASSWORD, else minisign asks for it on the
# terminal (a key made without one, minisign -G -W, needs neither). The key stays the caller's:
# nothing of it is kept. A signature of an earlier build is removed first, so a run that fails
# leaves no signature that does not belong to the installer beside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() {
  echo "usage: scripts/release-windows.sh --key SECRET_KEY_FILE [BUILD_DIR [CMake arguments...]]" >&2
  exit 2
}
[ "${1:-}" = "--key" ] && [ -n "${2:-}" ] || usage
key="$2"
shift 2
[ -f "$key" ] && [ -r "$key" ] || {
  echo "[release-windows] cannot read the secret key file $key" >&2
  exit 2
}
command -v minisign >/dev/null || {
  echo "[release-windows] minisign is needed (the Debian package minisign)" >&2
  exit 2
}
build_dir="${1:-$root/build/windows}"
shift || true

version="$(sed -n 's/.*kVersionText = "\([0-9.]*\)".*/\1/p' "$root/src/main/app_config.cpp")"
[ -n "$version" ] || { echo "[release-windows] no version in src/main/app_config.cpp" >&2; exit 1; }
setup="$build_dir/Quenvale-Radio-$version-x64-setup.exe"
rm -f "$setup.minisig"

bash "$root/scripts/build-windows.sh" "$build_dir" "$@"
[ -f "$setup" ] || { echo "[release-windows] the build made no $setup" >&2; exit 1; }

comment="$(basename "$setup") version $version"
signed=0
if [ -n "${QV_MINISIGN_PASSWORD:-}" ]; then
  printf '%s\n' "$QV_MINISIGN_PASSWORD" |
    minisign -S -s "$key" -m "$setup" -x "$setup.minisig.tmp" -t "$comment" >&2 || signed=$?
else
  minisign -S -s "$key" -m "$setup" -x "$setup.minisig.tmp" -t "$comment" >&2 || signed=$?
fi
if [ "$signed" != 0 ]; then
  rm -f "$setup.minisig.tmp"
  echo "[release-windows] signing failed (minisign exited with $signed): no signature was made" >&2
  exit 1
fi
mv "$setup.minisig.tmp" "$setup.minisig"

# Whether the radios that hold this program's update key take it.
builtin_key="$(sed -n 's/.*"updatePublicKey": *"\([A-Za-z0-9+/=]*\)".*/\1/p' "$root/community.json")"
if minisign -V -q -P "$(printf '%s' "$builtin_key" | base64 -d | sed -n 2p)" -m "$setup" \
  -x "$setup.minisig" 2>/dev/null; then
  note="it verifies against the update key built into the program"
else
  note="it does not verify against the update key built into the program: radios holding that key refuse it"
fi
echo "[release-windows] $setup"
echo "[release-windows] $setup.minisig ($note)"
