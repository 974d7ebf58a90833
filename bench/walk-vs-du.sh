#!/usr/bin/env bash
# Times the directory walker against `du -s` on the same synthetic home folder, warm cache,
# the two alternating run by run, and prints the median of each, their ratio and both totals.
#
#   bench/walk-vs-du.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR]
#
# Without --harness it builds purlex-harness (Release) in out/bench. The tree is written once
# to DIR/home-s<seed>-n<entries> (DIR defaults to $PURLEX_BENCH_DIR, else ~/purlex-bench) and
# reused while its completion marker is there.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"


time_walk() { local t0=$EPOCHREALTIME; walk_json=$(pin "$harness" walk "$tree"); walk_times+=("$(seconds "$t0" "$EPOCHREALTIME")"); }
time_du() { local t0=$EPOCHREALTIME; du_out=$(pin du -s -B1 "$tree"); du_times+=("$(seconds "$t0" "$EPOCHREALTIME")"); }

# Warm the caches once, then alternate which one goes first so neither gains from order.
"$harness" walk "$tree" >/dev/null
du -s -B1 "$tree" >/dev/null
walk_times=()
du_times=()
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then time_walk; time_du; else time_du; time_walk; fi
done

walk_median=$(median "${walk_times[@]}")
du_median=$(median "${du_times[@]}")
ratio=$(awk -v w="$walk_median" -v d="$du_median" 'BEGIN { printf "%.3f", w / d }')
# Each walk against the du run beside it: steadier than the medians when the load drifts.
pair_ratios=()
for ((i = 0; i < runs; i++)); do
    pair_ratios+=("$(awk -v w="${walk_times[i]}" -v d="${du_times[i]}" 'BEGIN { printf "%.3f", w / d }')")
done
pair_ratio=$(median "${pair_ratios[@]}")

# du counts folders and links by their own blocks; the walk counts neither.
walk_bytes=$(sed -n 's/.*"allocatedBytes":\([0-9]*\).*/\1/p' <<<"$walk_json")
du_bytes=${du_out%%[[:space:]]*}
folder_bytes=$(find "$tree" -type d -printf '%b\n' | awk '{ s += $1 * 512 } END { printf "%d", s }')
link_bytes=$(find "$tree" -type l -printf '%b\n' | awk '{ s += $1 * 512 } END { printf "%d", s }')
expected=$((du_bytes - folder_bytes - link_bytes))

echo "tree:    $tree ($entries entries, seed $seed), $runs warm runs each, alternating"
echo "walker:  median ${walk_median} s   [${walk_times[*]}]"
echo "du -s:   median ${du_median} s   [${du_times[*]}]"
echo "ratio walker/du: $ratio of the medians, $pair_ratio median of paired runs (target <= 0.90)"
echo "walker:  $walk_json"
echo "du -s -B1: $du_bytes bytes = files $expected + folders $folder_bytes + links $link_bytes"
if [ "$walk_bytes" != "$expected" ]; then
    echo "MISMATCH: walker allocatedBytes $walk_bytes != du files $expected" >&2
    exit 1
fi
echo "totals agree: $walk_bytes bytes of files"
