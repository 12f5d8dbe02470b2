#!/usr/bin/env bash
# The whole conversion on real data, with the example profile at zooms 0-14:
# union_28 on 1 and 8 threads, with and without --store, to MBTiles and to a
# directory; reading alone (a script that emits nothing) on 1 and 8
# threads; the sixteen-times copy on 8 threads, with and without --store;
# and the floor, a full decode by `osmium fileinfo -e` on one worker thread.
# Each case runs BENCH_RUNS times (3) in interleaved rounds, and the best
# wall time is kept with its CPU time and memory. Ratios are taken within
# this one run: machines are shared and absolute times drift.
#
# Usage: bench/whole_run_bench.sh [BUILD_DIR]  (default build-speed)
# Environment: BENCH_RUNS (3), BENCH_SKIP_BUILD=1 to reuse the tree as it
# is, BENCH_CASES (a grep -E pattern over the case names) to run a subset,
# BENCH_KEEP=1 to keep the outputs (for bench/compare_tiles.sh),
# BENCH_WORK (/tmp/gravelkin-bench): the copies are cached there,
# BENCH_X16 (a sixteen-times copy made elsewhere, instead of making one),
# BENCH_BASELINE (another gravelkin binary, e.g. of the previous commit: its
# 1-thread MBTiles run is timed too, for the CPU time comparison).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${1:-build-speed}
runs=${BENCH_RUNS:-3}
work=${BENCH_WORK:-/tmp/gravelkin-bench}
data=${GRAVELKIN_DATA:-$root/../shared/data}
union=$data/osm/union_28_extracts.osm.pbf
union_x4=$work/union_x4.osm.pbf
union_x16=${BENCH_X16:-$work/union_x16.osm.pbf}
config=$root/sample/config.json
script=$root/sample/process.lua
# Reading alone: every object goes through the script, nothing is emitted.
silent_script=$work/silent.lua
measure=$root/bench/measure_run.py
# shellcheck source=bench/bench_results.sh
source "$root/bench/bench_results.sh"

if [ ! -f "$union" ]; then
  echo "skipped: $union is absent"
  exit 0
fi
mkdir -p "$work"
printf 'node_keys = {}\nfunction node_function(node) end\nfunction way_function(way) end\n' >"$silent_script"

if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  ./scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DGRAVELKIN_BUILD_TESTS=OFF >/dev/null
fi
gravelkin=$root/$build_dir/app/gravelkin
baseline=${BENCH_BASELINE:-}

# The four-times copy: ids and longitudes shifted per copy, as the shared
# data's README shows; made once and kept for later runs.
make_union_x4() {
  [ -f "$union_x4" ] && return
  echo "Making $union_x4 (once)"
  local k
  for k in 1 2 3; do
    osmium cat "$union" -f opl | awk -v K=$k -v DLON=90 -f "$data/osm/variants/replicate.awk" |
      osmium cat -F opl -O -o "$work/copy$k.osm.pbf"
  done
  osmium merge -O -o "$work/union_x4.partial.osm.pbf" "$union" "$work"/copy{1,2,3}.osm.pbf
  mv "$work/union_x4.partial.osm.pbf" "$union_x4"
  rm -f "$work"/copy{1,2,3}.osm.pbf
}

# The sixteen-times copy: K = 1..15, made once and kept.
make_union_x16() {
  [ -f "$union_x16" ] && return
  echo "Making $union_x16 (once; this takes a while)"
  local k copies=()
  for k in $(seq 1 15); do
    osmium cat "$union" -f opl | awk -v K=$k -v DLON=90 -f "$data/osm/variants/replicate.awk" |
      osmium cat -F opl -O -o "$work/copy$k.osm.pbf"
    copies+=("$work/copy$k.osm.pbf")
  done
  osmium merge -O -o "$work/union_x16.partial.osm.pbf" "$union" "${copies[@]}"
  mv "$work/union_x16.partial.osm.pbf" "$union_x16"
  rm -f "${copies[@]}"
}

# name input threads store(0/1) form(mbtiles/dir) [script]
cases=(
  "x1_t8_mbtiles      $union    8 0 mbtiles"
  "x1_t8_dir          $union    8 0 dir"
  "x1_t8_store_mbtiles $union   8 1 mbtiles"
  "x1_t8_store_dir    $union    8 1 dir"
  "x1_t1_mbtiles      $union    1 0 mbtiles"
  "x1_t1_dir          $union    1 0 dir"
  "x1_t1_store_mbtiles $union   1 1 mbtiles"
  "x1_t1_store_dir    $union    1 1 dir"
  "x4_t8_mbtiles      $union_x4 8 0 mbtiles"
  "x4_t8_dir          $union_x4 8 0 dir"
  "x4_t8_store_mbtiles $union_x4 8 1 mbtiles"
  "x4_t8_store_dir    $union_x4 8 1 dir"
  "read_t8            $union    8 0 mbtiles $silent_script"
  "read_t1            $union    1 0 mbtiles $silent_script"
  "read_x16_t8        $union_x16 8 0 mbtiles $silent_script"
  "x16_t8_mbtiles     $union_x16 8 0 mbtiles"
  "x16_t8_store_mbtiles $union_x16 8 1 mbtiles"
)
if [ -n "$baseline" ]; then cases+=("base_t1_mbtiles    $union    1 0 mbtiles"); fi
# The four-times copy answered an earlier target; the sixteen-times copy
# now covers large inputs, so x4 runs only when asked for.
default_skip='^x4_'

selected=()
for entry in "${cases[@]}"; do
  name=${entry%% *}
  if [ -n "${BENCH_CASES:-}" ]; then
    grep -qE "$BENCH_CASES" <<<"$name" || continue
  elif grep -qE "$default_skip" <<<"$name"; then
    continue
  fi
  selected+=("$entry")
done
for entry in "${selected[@]}"; do
  case "$entry" in x4_*) make_union_x4; break ;; esac
done
for entry in "${selected[@]}"; do
  case "$entry" in *x16_*) make_union_x16; break ;; esac
done

output_of() {  # name form
  if [ "$2" = mbtiles ]; then echo "$work/out_$1.mbtiles"; else echo "$work/out_$1"; fi
}

# Prints "tiles bytes" of one output.
count_tiles() {  # path form
  if [ "$2" = mbtiles ]; then
    sqlite3 "$1" "SELECT count(*) || ' ' || coalesce(sum(length(tile_data)), 0) FROM tiles;"
  else
    find "$1" -name '*.pbf' -printf '%s\n' | awk '{n++; b += $1} END {print n + 0, b + 0}'
  fi
}

results=$work/results.txt
: >"$results"

run_case() {  # round name input threads store form [script]
  local round=$1 name=$2 input=$3 threads=$4 store=$5 form=$6 profile=${7:-$script}
  local output store_args=() line binary=$gravelkin
  case "$name" in base_*) binary=$baseline ;; esac
  output=$(output_of "$name" "$form")
  rm -rf "$output" "$work/store_$name"
  if [ "$store" = 1 ]; then store_args=(--store "$work/store_$name"); fi
  if ! line=$("$measure" --log "$work/log_$name.txt" -- "$binary" --input "$input" --output "$output" \
    --config "$config" --process "$profile" --threads "$threads" "${store_args[@]}"); then
    echo "$name failed ($line): see $work/log_$name.txt" >&2
    exit 1
  fi
  rm -rf "$work/store_$name"
  echo "$name $round $line $(count_tiles "$output" "$form")" >>"$results"
  printf '  %-20s round %d: %s\n' "$name" "$round" "$line"
  if [ "${BENCH_KEEP:-0}" != 1 ] && [ "$round" -lt "$runs" ]; then rm -rf "$output"; fi
}

run_osmium() { run_osmium_decode "$1" "$union" "$results" "$work/log_osmium.txt" 0 0; }

echo "gravelkin: $gravelkin ($(git rev-parse --short HEAD)); machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
[ -z "$baseline" ] || echo "baseline: $baseline"
run_rounds "$runs" run_osmium

# Best wall time of each case, with that run's other figures.
best=$work/best.txt
keep_best_runs "$results" "$best"

echo
echo "Best of $runs (load now $(cut -d' ' -f1-3 /proc/loadavg)):"
printf '%-20s %8s %8s %9s %9s %7s %11s\n' case wall_s cpu_s rss_mb anon_mb tiles bytes
awk '{
  printf "%-20s %8s %8s %9s %9s %7s %11s\n", $1, substr($4, 6), substr($5, 5), substr($6, 8), substr($7, 9), $8, $9
}' "$best"

wall_of() { best_field "$best" "$1" wall; }
cpu_of() { best_field "$best" "$1" cpu; }
field_of() { best_field "$best" "$1" "$2"; }
ratio() {  # label numerator denominator target comparison(le/ge) [of: wall_of/cpu_of]
  local of=${6:-wall_of}
  print_ratio "$1" "$($of "$2")" "$($of "$3")" "$4" "$5"
}
limit() {  # label case field target_mb
  local v
  v=$(field_of "$2" "$3")
  [ -n "$v" ] || return 0
  awk -v l="$1" -v v="$v" -v t="$4" 'BEGIN { printf "%-44s %6.0f MB (target <= %s MB: %s)\n", l, v, t, (v <= t) ? "met" : "NOT met" }'
}

echo
echo "Ratios (wall times of this run):"
for form in mbtiles dir store_mbtiles store_dir; do
  ratio "x1 8 threads $form / osmium 1 thread" "x1_t8_$form" osmium_t1 4.5 le
  ratio "x1 1 thread / 8 threads, $form" "x1_t1_$form" "x1_t8_$form" 6.5 ge
  ratio "x4 / x1 on 8 threads, $form" "x4_t8_$form" "x1_t8_$form" 4.4 le
done
ratio "reading alone, 1 thread / 8 threads" read_t1 read_t8 5 ge
ratio "x16 / x1 on 8 threads, mbtiles" x16_t8_mbtiles x1_t8_mbtiles 17 le
ratio "x16 / x1 on 8 threads, store_mbtiles" x16_t8_store_mbtiles x1_t8_store_mbtiles 17 le
ratio "reading alone, x16 / x1 on 8 threads" read_x16_t8 read_t8 17 le
ratio "1-thread CPU time, this / baseline (mbtiles)" x1_t1_mbtiles base_t1_mbtiles 1.0 le cpu_of
echo
echo "Memory:"
for form in mbtiles dir; do
  limit "x1 8 threads $form peak RSS" "x1_t8_$form" rss_mb 1024
  limit "x1 1 thread $form peak RSS" "x1_t1_$form" rss_mb 1024
  limit "x1 8 threads store_$form anonymous" "x1_t8_store_$form" anon_mb 307
  limit "x1 1 thread store_$form anonymous" "x1_t1_store_$form" anon_mb 307
done
limit "x16 8 threads mbtiles peak RSS" x16_t8_mbtiles rss_mb 4096
limit "x16 8 threads store_mbtiles anonymous" x16_t8_store_mbtiles anon_mb 1024

# What reading keeps per element: the growth of reading alone's peak from
# the union to its sixteen-times copy, over the 15 added copies' nodes and
# ways (2,527,414 and 290,186 each, as the shared data's README lists).
# The layout keeps 16 bytes per node and 48 per way plus 8 per node
# reference, so the growth per copy checks that sum.
reading_growth() {
  local a b
  a=$(field_of read_x16_t8 rss_mb)
  b=$(field_of read_t8 rss_mb)
  [ -n "$a" ] && [ -n "$b" ] || return 0
  awk -v a="$a" -v b="$b" 'BEGIN {
    per_copy = (a - b) * 1048576 / 15
    printf "%-44s %6.1f MB\n", "per copy of the union", per_copy / 1048576
    printf "%-44s %6.1f bytes\n", "per input node (its ways included)", per_copy / 2527414
  }'
}
echo
echo "Reading memory (peak RSS growth x1 -> x16, reading alone):"
reading_growth
echo
echo "All runs: $results; logs: $work/log_*.txt"
