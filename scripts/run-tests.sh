#!/usr/bin/env bash
# Installs the dependencies (and the tile checker that some tests run),
# builds gravelkin with its tests and runs every test. With --sanitize the same happens in build-sanitize/ under
# AddressSanitizer and UndefinedBehaviorSanitizer. With --fuzz the libFuzzer targets of fuzz/ are built with clang
# in build-fuzz/ and each runs a thousand inputs, from an empty corpus, as a check that they build and run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-vtcheck.sh

fuzz_targets=(pbf_frames_fuzz pbf_block_decoder_fuzz)

run_fuzz_targets() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DGRAVELKIN_WERROR=ON -DGRAVELKIN_FUZZ=ON -DGRAVELKIN_BUILD_TESTS=OFF \
    >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target "${fuzz_targets[@]}"
  local corpus
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' RETURN
  for target in "${fuzz_targets[@]}"; do
    mkdir -p "$corpus/$target"
    # The targets print the reader's progress lines; only a failure's report matters.
    if ! "build-fuzz/fuzz/$target" -runs=1000 -seed=1 "$corpus/$target" >"$corpus/$target.log" 2>&1; then
      cat "$corpus/$target.log"
      echo "$target failed" >&2
      return 1
    fi
    echo "$target: 1000 runs"
  done
}

if [ "${1:-}" = "--fuzz" ]; then
  run_fuzz_targets
  exit 0
fi

build_dir=build
cmake_args=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  cmake_args=(-DGRAVELKIN_SANITIZE=ON)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
./scripts/build.sh "$build_dir" "${cmake_args[@]}"
ctest --test-dir "$build_dir" -j"$(nproc)" --output-on-failure
