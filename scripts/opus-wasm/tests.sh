# libopus's own test programs, built against one WebAssembly build's archive with that build's
# compile flags and run under Node with a fixed seed. Sourced by scripts/build-opus-wasm.sh
# --tests (it sets src, build and cflags); not part of the build's cache key.
# The programs get the 8 MiB stack of a native thread: test_opus_encode runs 120 ms stereo frames
# whose variable-length arrays outgrow the 256 KiB that the front end's mono 20 ms frames need.
opus_tests=(tests/test_opus_api tests/test_opus_decode tests/test_opus_encode tests/test_opus_padding
  celt/tests/test_unit_cwrs32 celt/tests/test_unit_dft celt/tests/test_unit_entropy
  celt/tests/test_unit_laplace celt/tests/test_unit_mathops celt/tests/test_unit_mdct
  celt/tests/test_unit_rotation celt/tests/test_unit_types)

# Each program's sources are compiled with the build's flags and linked at -O1: at -O3 the link
# also runs binaryen's whole-program optimiser, ten times the cost of the rest of the link, and
# the programs ran no faster for it (within the spread of a run).
build_test_programs() { # name, compile flags of that build...
  local name="$1"
  shift
  local dir="$build/tests-$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '%s\n' "${opus_tests[@]}" | xargs -P "${OPUS_WASM_JOBS:-4}" -I{} sh -c '
    t="$1"; shift; dir="$1"; shift; srcdir="$1"; shift; archive="$1"; shift
    out="$dir/$(basename "$t")"
    extra=""; [ "$t" = tests/test_opus_encode ] && extra="$srcdir/tests/opus_encode_regressions.c"
    objects=""
    for c in "$srcdir/$t.c" $extra; do
      emcc -c "$@" "$c" -o "$out.$(basename "$c" .c).o" || exit 1
      objects="$objects $out.$(basename "$c" .c).o"
    done
    emcc -O1 -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=8388608 -sEXIT_RUNTIME=1 $objects "$archive" -o "$out.js"' \
    _ {} "$dir" "$src" "$build/$name.a" "${cflags[@]}" "$@"
}

# Runs every program of the named builds, as many at a time as there are CPUs (the encode and
# decode tests take most of the time, one CPU each), and prints one line a program and a count
# a build. Fails when any program failed.
run_test_programs() { # build names...
  local name t all long=' test_opus_(de|en)code$'
  all="$(for name in "$@"; do
    for t in "${opus_tests[@]}"; do echo "$name $(basename "$t")"; done
  done)"
  # The long ones first, so that none of them is left to run alone at the end.
  { grep -E "$long" <<<"$all"; grep -vE "$long" <<<"$all"; } >"$build/tests.order"
  QV_OPUS_BUILD="$build" xargs -P "$(nproc)" -L 1 sh -c '
    name="$1"; t="$2"; dir="$QV_OPUS_BUILD/tests-$name"; args=""
    case "$t" in test_opus_decode | test_opus_encode) args=42 ;; esac
    if (cd "$dir" && node "$t.js" $args >"$t.log" 2>&1); then
      echo "[opus-wasm] $name: $t passed"
    else
      : >"$dir/$t.failed"
      echo "[opus-wasm] $name: $t FAILED"
      tail -n 20 "$dir/$t.log"
    fi' _ <"$build/tests.order"
  local status=0 failed
  for name in "$@"; do
    failed=$(find "$build/tests-$name" -name '*.failed' | wc -l)
    echo "[opus-wasm] $name: $((${#opus_tests[@]} - failed)) passed, $failed failed"
    ((failed == 0)) || status=1
  done
  return "$status"
}
