#!/usr/bin/env bash
# libopus's own test programs (the API, decode, encode and padding tests and the CELT unit tests)
# built from the same sources and compile flags as each of the codec's WebAssembly builds, run
# under Node.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$root/scripts/build-opus-wasm.sh" --tests
