# libopus's own test programs, built against one WebAssembly build's archive with that build's
# compile flags and run under Node with a fixed seed. Sourced by scripts/build-opus-wasm.sh
# --tests (it sets src, build and cflags); not part of the build's cache key.
# The programs get the 8 MiB stack of a native thread: test_opus_encode runs 120 ms stereo frames
# whose variable-length arrays outgrow the 256 KiB that the front end's mono 20 ms frames need.
opus_tests=(tests/test_opus_api tests/test_opus_decode tests/test_opus_encode tests/test_opus_padding
  celt/tests/test_unit_cwrs32 celt/tests/test_unit_dft celt/tests/test_unit_entropy
  celt/tests/test_unit_laplace celt/tests/test_unit_mathops celt/tests/test_unit_mdct
  celt/tests/test_unit_rotation celt/tests/test_unit_types)
test_variant() { # name, compile flags of that build...
  local name="$1"
  shift
  local dir="$build/tests-$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '%s\n' "${opus_tests[@]}" | xargs -P "${OPUS_WASM_JOBS:-4}" -I{} sh -c '
    t="$1"; shift; dir="$1"; shift; srcdir="$1"; shift; archive="$1"; shift
    extra=""; [ "$t" = tests/test_opus_encode ] && extra="$srcdir/tests/opus_encode_regressions.c"
    emcc "$@" -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=8388608 -sEXIT_RUNTIME=1 \
      "$srcdir/$t.c" $extra "$archive" -o "$dir/$(basename "$t").js"' \
    _ {} "$dir" "$src" "$build/$name.a" "${cflags[@]}" "$@"
  local failed=0 t args
  for t in "${opus_tests[@]}"; do
    t="$(basename "$t")"
    args=()
    [[ "$t" = test_opus_decode || "$t" = test_opus_encode ]] && args=(42)
    if (cd "$dir" && node "$t.js" "${args[@]}" >"$t.log" 2>&1); then
      echo "[opus-wasm] $name: $t passed"
    else
      echo "[opus-wasm] $name: $t FAILED"
      tail -n 20 "$dir/$t.log"
      failed=$((failed + 1))
    fi
  done
  echo "[opus-wasm] $name: $((${#opus_tests[@]} - failed)) passed, $failed failed"
  ((failed == 0))
}

