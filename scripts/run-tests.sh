#!/usr/bin/env bash
# Installs the dependencies (and the tile checker that some tests run),
# builds gravelkin with its tests and runs every test. With --sanitize the same happens in build-sanitize/ under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-vtcheck.sh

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
