#!/usr/bin/env bash
# Whole conversions of the real extracts, too large for CI: each extract of
# ../shared/data/osm/ (by default only the largest, union_28_extracts) is
# converted with the example profile (sample/config.json, zooms 0-14) by an
# optimised build, into an MBTiles file and a directory. For each run it
# prints the exit status, the wall time, the peak memory, the number of tiles,
# every line on standard error that is not one of the converter's documented
# per-object reports, and (when scripts/install-vtcheck.sh has installed it)
# what vtcheck --strict says of the tiles; the script fails when a run does
# not end with status 0, says anything else on standard error, or writes a
# tile that vtcheck rejects.
#
# Usage: bench/run-whole-runs.sh [--threads N] [EXTRACT.osm.pbf ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

threads=0
if [ "${1:-}" = "--threads" ]; then
  threads=$2
  shift 2
fi
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then inputs=(../shared/data/osm/union_28_extracts.osm.pbf); fi

./scripts/install-deps.sh >/dev/null
./scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DGRAVELKIN_BUILD_TESTS=OFF >/dev/null

# The reports that skip one object and name it (see README, "Messages").
per_object='^(Problem geometry (way|relation|node) [0-9]+: |[A-Za-z]+\(\): geometry (test )?of (way|relation|node) [0-9]+|Error while processing geometry |Geometry out of range |Type error while processing |Inconsistent turns error while processing )'

vtcheck=${GRAVELKIN_VTCHECK_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gravelkin/vtcheck}/vtcheck.mjs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for input in "${inputs[@]}"; do
  if [ ! -f "$input" ]; then
    echo "skipped: $input is absent"
    continue
  fi
  name=$(basename "$input" .osm.pbf)
  for output in "$name.mbtiles" "$name"; do
    rm -rf "${work:?}/$output"
    set +e
    /usr/bin/time -f "%e %M" -o "$work/time" "$root/build-bench/app/gravelkin" "$(realpath "$input")" \
      --output "$work/$output" --config "$root/sample/config.json" --process "$root/sample/process.lua" \
      --threads "$threads" >"$work/out" 2>"$work/err"
    status=$?
    set -e
    read -r seconds kilobytes <"$work/time"
    if [ -d "$work/$output" ]; then
      tiles=$(find "$work/$output" -name '*.pbf' | wc -l)
    else
      tiles=$(sqlite3 "$work/$output" 'SELECT count(*) FROM tiles' 2>/dev/null || echo "?")
    fi
    reports=$(grep -cE "$per_object" "$work/err" || true)
    others=$(grep -vE "$per_object" "$work/err" || true)
    printf '%-40s status %d  %7.1f s  %6d MB peak  %8s tiles  %d per-object reports\n' \
      "$output" "$status" "$seconds" $((kilobytes / 1024)) "$tiles" "$reports"
    if [ "$status" -ne 0 ] || [ -n "$others" ]; then
      failed=1
      echo "$others" | head -20
    fi
    if [ "$status" -eq 0 ] && [ -f "$vtcheck" ]; then
      if node "$vtcheck" "$work/$output" --strict >"$work/check" 2>&1; then
        echo "  vtcheck --strict: $(grep -E '^(validity|decode) errors' "$work/check" | tr '\n' ' ')"
      else
        failed=1
        tail -20 "$work/check"
      fi
    fi
    rm -rf "${work:?}/$output"
  done
done
exit $failed
