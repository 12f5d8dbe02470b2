#!/usr/bin/env bash
# Builds gravelkin in build-bench/ (optimised, no sanitizers) and runs every
# benchmark, printing its figures. The PBF benchmark reads the shared
# extract when ../shared/data is there and is skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DGRAVELKIN_BUILD_TESTS=OFF

for bench in build-bench/bench/*_bench; do
  name=$(basename "$bench")
  echo "== $name"
  case "$name" in
    pbf_frames_bench)
      input=../shared/data/osm/union_28_extracts.osm.pbf
      if [ -f "$input" ]; then "$bench" "$input"; else echo "skipped: $input is absent"; fi ;;
    *)
      "$bench" ;;
  esac
done
