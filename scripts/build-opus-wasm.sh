#!/usr/bin/env bash
# Builds libopus from Debian's source package into the two WebAssembly modules the front end
# loads: web/src/audio/wasm/opus.wasm (plain) and web/src/audio/wasm/simd.wasm (SIMD).
# The source is fetched with apt-get by scripts/debian-source.sh.
# Everything lands under .cache/opus-wasm; a rebuild with unchanged inputs only copies the result.
#   scripts/build-opus-wasm.sh [--tests | --native]
# --tests also builds libopus's own test programs against each build's objects (the same sources
# and compile flags) and runs them under Node.
# --native also builds the same sources with the same defines for this machine with the clang
# that emscripten uses, as the archives native-opus.a and native-simd.a, and prints their
# directory: the byte-identical reference and the speed floor of the codec bench.
set -euo pipefail
run_tests=0 native=0
[ "${1:-}" = --tests ] && run_tests=1
[ "${1:-}" = --native ] && native=1
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$root/.cache/opus-wasm"
out="$root/web/src/audio/wasm"
glue="$root/scripts/opus-wasm/glue.c"
mkdir -p "$cache" "$out"

# --- source package -----------------------------------------------------------------------
[ -f "$cache/src/include/opus.h" ] || bash "$root/scripts/debian-source.sh" opus "$cache/src" "$cache/apt"

# libopus multiplies SILK's 32-by-16-bit fixed-point values in 64 bits only where it knows 64-bit
# integers are fast (x86-64, LP64, Win64), and in 16-bit halves elsewhere, WebAssembly included,
# where i64 arithmetic is as native as on x86-64. Both forms give the same results; the 64-bit one
# is what the native builds take.
fast_int64='#if defined(__x86_64__) || defined(__LP64__) || defined(_WIN64)'
if ! grep -qxF "$fast_int64 || defined(__wasm__)" "$cache/src/celt/arch.h"; then
  grep -qxF "$fast_int64" "$cache/src/celt/arch.h" || { echo "[opus-wasm] celt/arch.h: no OPUS_FAST_INT64 test" >&2; exit 1; }
  sed -i "s/^$fast_int64\$/& || defined(__wasm__)/" "$cache/src/celt/arch.h"
fi

# --- compile and link ---------------------------------------------------------------------
src="$cache/src"
sources_of() { # the files listed under the given variables of the source's *_sources.mk
  local var
  # -s: a block that ends its file (no blank line after it) ends there.
  for var in "$@"; do
    sed -s -n "/^$var = /,/^\$/p" "$src"/*_sources.mk | grep -o '[A-Za-z_0-9/]*\.c'
  done
}
mapfile -t sources < <(sources_of CELT_SOURCES SILK_SOURCES SILK_SOURCES_FLOAT OPUS_SOURCES OPUS_SOURCES_FLOAT)
# The SIMD build takes the codec's own SSE code paths, which emscripten maps onto WebAssembly
# SIMD; presuming them means no run-time CPU detection. All but one: the SSE2 pulse search
# (celt/x86/vq_sse2.c) divides by the estimates of rcpps and rsqrtps, which differ from one x86
# CPU to another and which WebAssembly computes as exact quotients, so its packets could match no
# native build; the C search takes its place.
mapfile -t sse_sources < <(sources_of CELT_SOURCES_SSE CELT_SOURCES_SSE2 CELT_SOURCES_SSE4_1 SILK_SOURCES_SSE4_1 |
  grep -v '^celt/x86/vq_sse2\.c$')
sse_flags=(-msse4.1 -DOPUS_X86_MAY_HAVE_SSE -DOPUS_X86_PRESUME_SSE -DOPUS_X86_MAY_HAVE_SSE2
  -DOPUS_X86_PRESUME_SSE2 -DOPUS_X86_MAY_HAVE_SSE4_1 -DOPUS_X86_PRESUME_SSE4_1
  -Dop_pvq_search_sse2=op_pvq_search_c)
simd_flags=(-msimd128 "${sse_flags[@]}")
cflags=(-O3 -DOPUS_BUILD -DVAR_ARRAYS -DHAVE_LRINT -DHAVE_LRINTF -DENABLE_HARDENING
  -DOVERRIDE_celt_fatal -I"$src/include" -I"$src/celt" -I"$src/silk" -I"$src/silk/float" -I"$src")
exports=(malloc free opus_encoder_get_size opus_encoder_init opus_encoder_ctl_set
  opus_encoder_ctl_get opus_encode opus_decoder_get_size opus_decoder_init opus_decoder_ctl_set
  opus_decoder_ctl_get opus_decode opus_strerror)
exported="$(printf '_%s,' "${exports[@]}")"
ldflags=(-sSTANDALONE_WASM --no-entry -sEXPORTED_FUNCTIONS="${exported%,}"
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216 -sMAXIMUM_MEMORY=2147483648
  -sTOTAL_STACK=262144 -sFILESYSTEM=0)

# Emscripten 3.1.6 runs its configure-time checks under the system's Node.
export NODE_OPTIONS=--no-experimental-fetch NODE_PATH=/usr/share/nodejs
export EM_CACHE=/usr/share/emscripten/cache
# Debian's emcc is a sh wrapper that runs ${EMSDK_PYTHON:-python3}; a python3 on PATH may be a
# version manager's shim that costs a fraction of a second per call, hundreds of calls a build.
[ -z "${EMSDK_PYTHON:-}" ] && [ -x /usr/bin/python3 ] && export EMSDK_PYTHON=/usr/bin/python3

key="$( (cat "$0" "$glue" "$src/package_version"; emcc --version | head -1; wasm-opt --version) | sha256sum | cut -c1-16)"
build="$cache/build-$key"

compile_objects() { # compiler, object directory, extra sources (one word), extra compile flags...
  local cc="$1" objdir="$2" extra="$3"
  shift 3
  mkdir -p "$objdir"
  # Sixteen sources a call: emcc is a Python program whose own start costs about 0.3 s of CPU a
  # call, more than many of these files take to compile. Each call compiles into a directory of
  # its own, which names every object after its source's base name; the objects are then named
  # after the source's path (celt/bands.c: celt_bands.c.o), and the glue glue.o.
  # shellcheck disable=SC2086
  printf '%s\n' "${sources[@]}" $extra "glue" | xargs -d '\n' -P "${OPUS_WASM_JOBS:-4}" -n 16 bash -c '
    cc="$1"; dir="$2"; srcdir="$3"; glue="$4"; shift 4
    flags=()
    while [ "$1" != -- ]; do flags+=("$1"); shift; done
    shift
    inputs=()
    for f in "$@"; do
      if [ "$f" = glue ]; then inputs+=("$glue"); else inputs+=("$srcdir/$f"); fi
    done
    batch="$(mktemp -d "$dir/batch.XXXXXX")"
    (cd "$batch" && $cc -c "${flags[@]}" "${inputs[@]}") || exit 1
    for f in "$@"; do
      if [ "$f" = glue ]; then o=glue.o; else o="$(echo "$f" | tr / _).o"; fi
      b="$(basename "$f")"
      mv "$batch/${b%.c}.o" "$dir/$o" || exit 1
    done
    rmdir "$batch"' _ "$cc" "$objdir" "$src" "$glue" "${cflags[@]}" "$@" --
}

build_variant() { # name, extra sources (one word, space-separated), extra compile flags...
  local name="$1" extra="$2"
  shift 2
  local objdir="$build/$name"
  compile_objects emcc "$objdir" "$extra" "$@"
  emcc "$objdir"/*.o "${ldflags[@]}" "$@" -o "$objdir/linked.wasm"
  local opt=(-O3)
  [[ " $* " == *" -msimd128 "* ]] && opt+=(--enable-simd)
  wasm-opt "${opt[@]}" --enable-bulk-memory --enable-sign-ext --enable-mutable-globals \
    "$objdir/linked.wasm" -o "$build/$name.wasm"
  # The objects stay as an archive for the test programs: each takes only what it does not
  # compile in itself (the CELT unit tests include the sources they test).
  emar rcs "$build/$name.a" "$objdir"/*.o
  rm -rf "$objdir"
}

if [ ! -f "$build/opus.wasm" ] || [ ! -f "$build/simd.wasm" ] || [ ! -f "$build/simd.a" ]; then
  echo "[opus-wasm] building libopus $(. "$src/package_version"; echo "$PACKAGE_VERSION") to WebAssembly" >&2
  rm -rf "$build"
  build_variant opus ""
  build_variant simd "${sse_sources[*]}" "${simd_flags[@]}"
fi
cp "$build/opus.wasm" "$out/opus.wasm"
cp "$build/simd.wasm" "$out/simd.wasm"

# The native builds: x86-64's scalar floating point is IEEE single and double like
# WebAssembly's, and neither contracts into fused multiply-adds (no FMA without -mfma).
# -fno-math-errno is what clang presumes for WebAssembly. The maths library differs: glibc
# here, emscripten's musl there.
native_variant() { # name, extra sources (one word, space-separated), extra compile flags...
  local name="$1" extra="$2"
  shift 2
  local objdir="$build/$name"
  compile_objects clang-14 "$objdir" "$extra" -fno-math-errno "$@"
  rm -f "$build/$name.a"
  ar rcs "$build/$name.a" "$objdir"/*.o
  rm -rf "$objdir"
}
if ((native)); then
  [ -f "$build/native-opus.a" ] || native_variant native-opus ""
  [ -f "$build/native-simd.a" ] || native_variant native-simd "${sse_sources[*]}" "${sse_flags[@]}"
  echo "$build"
fi

if ((run_tests)); then
  # shellcheck source=scripts/opus-wasm/tests.sh
  source "$root/scripts/opus-wasm/tests.sh"
  build_test_programs opus
  build_test_programs simd "${simd_flags[@]}"
  run_test_programs opus simd
  exit 0
fi
