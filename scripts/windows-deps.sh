#!/usr/bin/env bash
# Cross-builds for 64-bit Windows (mingw-w64) the libraries that Debian packages for Linux alone:
# libsodium, brotli's decoder and googletest, each from Debian's own source package (fetched by
# scripts/debian-source.sh), and restores the WebView2 SDK from NuGet. Everything lands under
# .cache/windows; each library's prefix is named after a key of what it is built from (its build
# function below, the toolchain file, the compiler and the source's version), so a change builds
# it again and an unchanged one is reused.
# Prints one CMake argument a line, naming the prefixes for the Windows configuration.
#   scripts/windows-deps.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$root/.cache/windows"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
cc="$triplet-gcc-posix"
jobs="$(nproc)"
((jobs > 4)) && jobs=4
mkdir -p "$cache/src"

# The WebView2 SDK's NuGet package, at one pinned version.
webview2_version=1.0.2903.40

# source PACKAGE FILE: unpacks the package's source once (FILE shows that it is there).
source_of() {
  [ -e "$cache/src/$1/$2" ] || bash "$root/scripts/debian-source.sh" "$1" "$cache/src/$1" "$cache/apt" >&2
}

# key PACKAGE FUNCTION: names a build of PACKAGE's source with what shapes it: the function that
# builds it, the toolchain file, the compiler and the source's version.
key_of() {
  (declare -f "$2"; cat "$toolchain"; head -1 "$cache/src/$1/debian/changelog"; "$cc" --version | head -1) |
    sha256sum | cut -c1-16
}

# build PACKAGE PROBE FUNCTION: runs FUNCTION SOURCE PREFIX WORK unless PREFIX/PROBE is there;
# the prefix appears whole or not at all. Prints the prefix.
build() {
  local package="$1" probe="$2" function="$3"
  local prefix
  prefix="$cache/$package-$(key_of "$package" "$function")"
  if [ ! -f "$prefix/$probe" ]; then
    echo "[windows-deps] building $package for Windows" >&2
    local work="$cache/work/$package"
    rm -rf "$work" "$prefix.tmp" && mkdir -p "$work" "$prefix.tmp"
    # In the background, since set -e holds in no function called as a condition.
    local status=0
    ("$function" "$cache/src/$package" "$prefix.tmp" "$work") >"$work.log" 2>&1 &
    wait $! || status=$?
    if [ "$status" != 0 ]; then
      cat "$work.log" >&2
      echo "[windows-deps] building $package failed" >&2
      exit 1
    fi
    rm -rf "$prefix" && mv "$prefix.tmp" "$prefix" && rm -rf "$work" "$work.log"
  fi
  echo "$prefix"
}

# libsodium: its own autotools build. No stack protector and no fortified calls: those need
# libssp beside every program that links it.
build_libsodium() {
  local src="$1" prefix="$2" work="$3"
  cp -a "$src/." "$work/"
  cd "$work"
  autoreconf -if
  ./configure --host="$triplet" --prefix="$prefix" --disable-shared --enable-static \
    --disable-ssp --disable-dependency-tracking CC="$cc" AR="$triplet-ar" \
    RANLIB="$triplet-ranlib" NM="$triplet-nm" STRIP="$triplet-strip" \
    CPPFLAGS=-D_FORTIFY_SOURCE=0 CFLAGS=-O2
  make -j"$jobs" install
}

# brotli: the decoder and the part it shares with the encoder, two archives.
build_brotli() {
  local src="$1/c" prefix="$2" work="$3" part file
  mkdir -p "$prefix/lib" "$prefix/include"
  for part in common dec; do
    for file in "$src/$part"/*.c; do
      "$cc" -O2 -I"$src/include" -c "$file" -o "$work/$part-$(basename "$file" .c).o"
    done
    "$triplet-ar" rcs "$prefix/lib/libbrotli$part.a" "$work/$part"-*.o
  done
  cp -a "$src/include/brotli" "$prefix/include/"
}

# googletest and googlemock: their CMake build with the project's toolchain file.
build_googletest() {
  local src="$1" prefix="$2" work="$3"
  cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$work" --parallel "$jobs"
  cmake --install "$work"
}

source_of libsodium configure.ac
source_of brotli c/dec/decode.c
source_of googletest CMakeLists.txt
sodium="$(build libsodium lib/libsodium.a build_libsodium)"
brotli="$(build brotli lib/libbrotlidec.a build_brotli)"
gtest="$(build googletest lib/libgtest.a build_googletest)"

# --- nlohmann-json: header-only; a folder holding only it keeps /usr/include out of the build ---
json="$cache/nlohmann-json"
if [ ! -f "$json/include/nlohmann/json.hpp" ] || [ /usr/include/nlohmann/json.hpp -nt "$json/include/nlohmann/json.hpp" ]; then
  rm -rf "$json" && mkdir -p "$json/include"
  cp -a /usr/include/nlohmann "$json/include/"
fi

# --- the WebView2 SDK ----------------------------------------------------------------------
webview2="$cache/nuget/microsoft.web.webview2/$webview2_version"
if [ ! -f "$webview2/build/native/include/WebView2.h" ]; then
  echo "[windows-deps] restoring Microsoft.Web.WebView2 $webview2_version" >&2
  project="$cache/webview2-restore"
  mkdir -p "$project"
  cat >"$project/restore.csproj" <<EOF
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>netstandard2.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="[$webview2_version]" />
  </ItemGroup>
</Project>
EOF
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$project/restore.csproj" --packages "$cache/nuget" >&2
fi

echo "-DQV_WINDOWS_SODIUM=$sodium"
echo "-DQV_WINDOWS_BROTLI=$brotli"
echo "-DQV_WINDOWS_GTEST=$gtest"
echo "-DQV_WINDOWS_JSON=$json/include"
echo "-DQV_WEBVIEW2_SDK=$webview2"
