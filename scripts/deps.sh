#!/usr/bin/env bash
# Installs every Debian package the build, the run and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format clang-14 lld-14
  libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  # host
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libxi-dev
  libx11-dev libxext-dev libsoup-3.0-dev libbrotli-dev nlohmann-json3-dev libsodium-dev
  libpulse-dev
  # host run and desktop tests
  xvfb xauth xdotool x11-utils xcompmgr openbox imagemagick librsvg2-bin minisign xclip
  pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio gstreamer1.0-plugins-good dbus-x11
  # the talk bench's packet capture on loopback
  tcpdump
  # dispatch server
  libboost1.81-dev libsqlite3-dev sqlite3 libssl-dev openssl curl python3
  # front end, codec build and browser tests
  nodejs chromium webkit2gtk-driver wasi-libc binaryen dpkg-dev emscripten espeak-ng sox libsox-fmt-mp3 libopus-dev
  # Windows host: the cross toolchain, what its libraries' builds need, Wine for its tests and
  # NSIS for its installer
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 autoconf automake libtool
  wine64 wine nsis
)

# Nothing installed or removed since the last check found everything (and this list is as it
# was then): done without asking dpkg.
stamp="${0%/*}/../.cache/deps.ok"
if [ "$stamp" -nt /var/lib/dpkg/status ] && [ "$stamp" -nt "$0" ]; then
  exit 0
fi

# One query for all of them: what is installed, then what of the list is not.
declare -A installed=()
while read -r name; do
  installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[deps] installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
mkdir -p "${stamp%/*}"
touch "$stamp"
