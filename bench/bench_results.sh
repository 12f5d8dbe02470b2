# Shared by the whole-run benchmarks (sourced, not run): the best run of
# each case and the ratios between cases. A results line reads
#   name round status=.. wall=.. cpu=.. rss_mb=.. anon_mb=.. [more fields]

# Keeps, for each case of RESULTS, the line of its best wall time, in BEST.
keep_best_runs() {  # RESULTS BEST
  awk '{
    wall = substr($4, 6) + 0
    if (!($1 in w) || wall < w[$1]) { w[$1] = wall; line[$1] = $0 }
  } END { for (n in line) print line[n] }' "$1" | sort >"$2"
}

# One key=value field of a case's best line (wall, cpu, rss_mb, anon_mb).
best_field() {  # BEST CASE KEY
  awk -v n="$2" -v k="$3" '$1 == n { for (i = 3; i <= NF; i++) if (index($i, k "=") == 1) print substr($i, length(k) + 2) }' "$1"
}

# Prints a ratio a / b against its target; nothing when a figure is missing
# (a case that was not selected).
print_ratio() {  # LABEL A B TARGET le|ge [LABEL_WIDTH]
  [ -n "$2" ] && [ -n "$3" ] || return 0
  awk -v l="$1" -v a="$2" -v b="$3" -v t="$4" -v c="$5" -v w="${6:-44}" 'BEGIN {
    r = a / b; ok = (c == "le") ? (r <= t) : (r >= t)
    printf "%-*s %6.2f  (target %s %s: %s)\n", w, l, r, (c == "le") ? "<=" : ">=", t, ok ? "met" : "NOT met"
  }'
}

# The floor the whole runs are compared with: a full decode by osmium on
# one worker thread, recorded as case osmium_t1. EXTRA fields pad the line
# to the width of the cases' lines.
run_osmium_decode() {  # ROUND PBF RESULTS LOG [EXTRA...]
  local round=$1 pbf=$2 results=$3 log=$4 line
  shift 4
  line=$(OSMIUM_POOL_THREADS=1 "$measure" --log "$log" -- osmium fileinfo -e "$pbf")
  echo "osmium_t1 $round $line${*:+ $*}" >>"$results"
  printf '  %-20s round %d: %s\n' osmium_t1 "$round" "$line"
}

# Each round: the decode, then every selected case through the caller's
# run_case ROUND FIELDS..., rounds interleaved so drift hits all cases alike.
run_rounds() {  # RUNS DECODE_COMMAND... (the cases are in the array "selected")
  local runs=$1 round entry
  shift
  for round in $(seq 1 "$runs"); do
    echo "Round $round of $runs"
    "$@" "$round"
    for entry in "${selected[@]}"; do
      # shellcheck disable=SC2086
      run_case "$round" $entry
    done
  done
}
