#!/usr/bin/env bash
# Fetches and unpacks the source of one Debian package into a folder, for the parts that are
# built from source here (the codec for WebAssembly, the benchmark library in release mode).
# apt-get fetches it through a private apt configuration that only adds deb-src lines for the
# system's own mirrors (no root needed; the system's sources stay untouched), and checks it
# against the signed archive index.
#   scripts/debian-source.sh PACKAGE DEST_DIR [APT_STATE_DIR]
# DEST_DIR must not exist yet; APT_STATE_DIR (default DEST_DIR.apt) keeps apt's lists.
set -euo pipefail
package="$1" dest="$2" apt="${3:-$2.apt}"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/src" "$apt/parts"
# deb-src entries for every deb entry of the system's deb822 sources.
: >"$apt/sources.list"
rm -f "$apt/parts/deb-src.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  awk '
    function flush() { if (uris != "" && types ~ /deb/) print "Types: deb-src\nURIs: " uris "\nSuites: " suites "\nComponents: " comps (key != "" ? "\nSigned-By: " key : "") "\n"; types = uris = suites = comps = key = "" }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { types = $0; sub(/^Types:[ \t]*/, "", types) }
    /^URIs:/ { uris = $0; sub(/^URIs:[ \t]*/, "", uris) }
    /^Suites:/ { suites = $0; sub(/^Suites:[ \t]*/, "", suites) }
    /^Components:/ { comps = $0; sub(/^Components:[ \t]*/, "", comps) }
    /^Signed-By:/ { key = $0; sub(/^Signed-By:[ \t]*/, "", key) }
    END { flush() }' "$f" >>"$apt/parts/deb-src.sources"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[ \t]*deb[ \t]/deb-src /p' /etc/apt/sources.list >>"$apt/sources.list"
fi
opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache::Archives=$apt/archives"
  -o "Dir::Cache=$apt" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
[ -s "$apt/parts/deb-src.sources" ] || rm -f "$apt/parts/deb-src.sources"
apt-get "${opts[@]}" -qq update
# The newest version first; a mirror that lacks its files (a security update not mirrored)
# leaves the one before it.
mapfile -t versions < <(apt-cache "${opts[@]}" showsrc "$package" 2>/dev/null |
  sed -n 's/^Version: //p' | sort -u | sort -r -V)
rm -f "$apt/src/${package}"_*
fetched=""
for version in "${versions[@]}"; do
  if (cd "$apt/src" && apt-get "${opts[@]}" -qq source --download-only "$package=$version"); then
    fetched="$version"
    break
  fi
  echo "[debian-source] $package $version could not be fetched; trying an older version" >&2
done
[ -n "$fetched" ] || { echo "[debian-source] no version of $package could be fetched" >&2; exit 1; }
dsc="$(ls "$apt/src/${package}_${fetched#*:}.dsc")"
rm -rf "$dest.tmp"
# apt-get has checked the files against the signed archive index; dpkg-source needs no keyring.
dpkg-source --no-check -x "$dsc" "$dest.tmp" >/dev/null
mv "$dest.tmp" "$dest"
