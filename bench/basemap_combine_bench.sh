#!/usr/bin/env bash
# What combining like polygons costs in a whole run: a basemap profile as
# users write it (bench/basemap: area layers combined below zooms 11-13,
# lines combined below 14, simplification below 13) converts union_28 and
# Liechtenstein, with and without combine_polygons_below, on 1 and 8
# threads; beside them the example profile on union_28 and the floor, a
# full decode by `osmium fileinfo -e` on one worker thread. Each case runs
# BENCH_RUNS times (3) in interleaved rounds and the best wall time is kept
# with its CPU time. Ratios are taken within this one run: machines are
# shared and absolute times drift.
#
# Usage: bench/basemap_combine_bench.sh [BUILD_DIR]  (default build-speed)
# Environment: BENCH_RUNS (3), BENCH_SKIP_BUILD=1 to reuse the tree as it
# is, BENCH_CASES (a grep -E pattern over the case names) to run a subset,
# BENCH_WORK (/tmp/gravelkin-combine-bench), BENCH_BASELINE (another
# gravelkin binary: its example-profile run is the "no slower" reference),
# JS_PIPELINE_SECONDS (wall time of a GeoJSON export of Liechtenstein cut
# into MBTiles by geojson-vt and vt-pbf at zooms 0-14, measured apart from
# this project; 6.4 when not given).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${1:-build-speed}
runs=${BENCH_RUNS:-3}
work=${BENCH_WORK:-/tmp/gravelkin-combine-bench}
data=${GRAVELKIN_DATA:-$root/../shared/data}
union=$data/osm/union_28_extracts.osm.pbf
liechtenstein=$data/osm/valhalla_docker_liechtenstein-latest.osm.pbf
basemap=$root/bench/basemap
measure=$root/bench/measure_run.py
# shellcheck source=bench/bench_results.sh
source "$root/bench/bench_results.sh"
js_seconds=${JS_PIPELINE_SECONDS:-6.4}

for input in "$union" "$liechtenstein"; do
  if [ ! -f "$input" ]; then
    echo "skipped: $input is absent"
    exit 0
  fi
done
mkdir -p "$work"

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  ./scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DGRAVELKIN_BUILD_TESTS=OFF >/dev/null
fi
case $build_dir in
  /*) gravelkin=$build_dir/app/gravelkin ;;
  *) gravelkin=$root/$build_dir/app/gravelkin ;;
esac

# The same profile with combine_polygons_below taken out of every layer.
plain_config=$work/basemap_without_polygon_combining.json
python3 - "$basemap/config.json" "$plain_config" <<'EOF'
import json, sys
config = json.load(open(sys.argv[1]))
for layer in config["layers"].values():
    layer.pop("combine_polygons_below", None)
json.dump(config, open(sys.argv[2], "w"), indent=1)
EOF

# name binary input threads config script
cases=(
  "union_combine_t8      $gravelkin $union         8 $basemap/config.json $basemap/process.lua"
  "union_plain_t8        $gravelkin $union         8 $plain_config        $basemap/process.lua"
  "union_combine_t1      $gravelkin $union         1 $basemap/config.json $basemap/process.lua"
  "union_plain_t1        $gravelkin $union         1 $plain_config        $basemap/process.lua"
  "liecht_combine_t8     $gravelkin $liechtenstein 8 $basemap/config.json $basemap/process.lua"
  "liecht_plain_t8       $gravelkin $liechtenstein 8 $plain_config        $basemap/process.lua"
  "liecht_combine_t1     $gravelkin $liechtenstein 1 $basemap/config.json $basemap/process.lua"
  "liecht_plain_t1       $gravelkin $liechtenstein 1 $plain_config        $basemap/process.lua"
  "example_t8            $gravelkin $union         8 $root/sample/config.json $root/sample/process.lua"
)
if [ -n "${BENCH_BASELINE:-}" ]; then
  cases+=("example_baseline_t8 $BENCH_BASELINE $union 8 $root/sample/config.json $root/sample/process.lua")
fi
selected=()
for entry in "${cases[@]}"; do
  name=${entry%% *}
  if [ -n "${BENCH_CASES:-}" ] && ! grep -qE "$BENCH_CASES" <<<"$name"; then continue; fi
  selected+=("$entry")
done

results=$work/results.txt
: >"$results"

run_case() {  # round name binary input threads config script
  local round=$1 name=$2 binary=$3 input=$4 threads=$5 config=$6 script=$7
  local output=$work/out_$name.mbtiles line
  # An existing MBTiles file is deleted with a pause: never time that.
  rm -f "$output"
  if ! line=$("$measure" --log "$work/log_$name.txt" -- "$binary" --input "$input" --output "$output" \
    --config "$config" --process "$script" --threads "$threads"); then
    echo "$name failed ($line): see $work/log_$name.txt" >&2
    exit 1
  fi
  rm -f "$output"
  echo "$name $round $line" >>"$results"
  printf '  %-20s round %d: %s\n' "$name" "$round" "$line"
}

run_osmium() { run_osmium_decode "$1" "$union" "$results" "$work/log_osmium.txt"; }

echo "gravelkin: $gravelkin ($(git rev-parse --short HEAD)); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
run_rounds "$runs" run_osmium

# Best wall time of each case, with that run's CPU time.
best=$work/best.txt
keep_best_runs "$results" "$best"

echo
echo "Best of $runs (load now $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%-20s %8s %8s %9s\n' case wall_s cpu_s rss_mb
awk '{ printf "%-20s %8s %8s %9s\n", $1, substr($4, 6), substr($5, 5), substr($6, 8) }' "$best"

cpu() { best_field "$best" "$1" cpu; }
wall() { best_field "$best" "$1" wall; }
ratio() { print_ratio "$1" "$2" "$3" "$4" "$5" 52; }

echo
echo "Ratios (this run):"
ratio "union_28 CPU, combining / without, 8 threads" "$(cpu union_combine_t8)" "$(cpu union_plain_t8)" 1.3 le
ratio "union_28 CPU, combining / without, 1 thread" "$(cpu union_combine_t1)" "$(cpu union_plain_t1)" 1.3 le
ratio "Liechtenstein CPU, combining / without, 8 threads" "$(cpu liecht_combine_t8)" "$(cpu liecht_plain_t8)" 1.3 le
ratio "Liechtenstein CPU, combining / without, 1 thread" "$(cpu liecht_combine_t1)" "$(cpu liecht_plain_t1)" 1.3 le
ratio "union_28 combining 8 threads / osmium 1 thread" "$(wall union_combine_t8)" "$(wall osmium_t1)" 5 le
ratio "JS pipeline ($js_seconds s) / Liechtenstein 8 threads" "$js_seconds" "$(wall liecht_combine_t8)" 3 ge
ratio "example profile wall / baseline's, 8 threads" "$(wall example_t8)" "$(wall example_baseline_t8)" 1.0 le
ratio "example profile CPU / baseline's, 8 threads" "$(cpu example_t8)" "$(cpu example_baseline_t8)" 1.0 le
echo
echo "All runs: $results; logs: $work/log_*.txt"
