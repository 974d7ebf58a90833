#!/usr/bin/env bash
# Times the directory walker against `du -s` on the same synthetic home folder, warm cache:
# the walker as the kernel allows it (io_uring), the walker forced to its plain loop, du, and
# gdu and ncdu for reference. The tools take turns run by run (the order turned each round);
# medians, ratios to du and peak memory are printed, then both walks' totals are checked
# against du's.
#
#   bench/walk-vs-du.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR] [--shape home|deep]
#
# Twice: every tool pinned to one processor (taskset; the kernel's io_uring workers inherit
# the pin on recent kernels, so they share that processor), then unpinned (the walker's
# thread is still one, but the kernel may answer its stats on other processors).
# Without --harness it builds purlex-harness (Release) in out/bench. The tree is written once
# to DIR/home-s<seed>-n<entries> (DIR defaults to $PURLEX_BENCH_DIR, else ~/purlex-bench) and
# reused while its completion marker is there; --shape deep uses the deep home instead
# (DIR/home-deep-s<seed>-n<entries>). gdu and ncdu run beside it where installed
# (`apt-get install gdu ncdu`); they are for reference only.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
source "$(dirname "$0")/walk-tools.sh"

# Warm the caches once.
for name in "${tool_names[@]}"; do
    # shellcheck disable=SC2086
    ${tool_cmd[$name]} >/dev/null
done

echo "tree: $tree ($entries entries, seed $seed), $runs warm runs per tool, order turned each round"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 0; i < runs; i++)); do run_round "$i" pin; done
report "warm, pinned to processor $cpu:"
tool_times=()
tool_memory=()
for ((i = 0; i < runs; i++)); do run_round "$i"; done
report "warm, unpinned:"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# du counts folders and links by their own blocks; the walk counts neither.
walk_json=$("$harness" walk "$tree")
plain_json=$(PURLEX_PLAIN_WALK=1 "$harness" walk "$tree")
walk_bytes=$(sed -n 's/.*"allocatedBytes":\([0-9]*\).*/\1/p' <<<"$walk_json")
du_out=$(du -s -B1 "$tree")
du_bytes=${du_out%%[[:space:]]*}
folder_bytes=$(find "$tree" -type d -printf '%b\n' | awk '{ s += $1 * 512 } END { printf "%d", s }')
link_bytes=$(find "$tree" -type l -printf '%b\n' | awk '{ s += $1 * 512 } END { printf "%d", s }')
expected=$((du_bytes - folder_bytes - link_bytes))
echo "walker:       $walk_json"
echo "walker-plain: $plain_json"
echo "du -s -B1: $du_bytes bytes = files $expected + folders $folder_bytes + links $link_bytes"
if [ "$walk_json" != "$plain_json" ]; then
    echo "MISMATCH: the two walker paths disagree" >&2
    exit 1
fi
if [ "$walk_bytes" != "$expected" ]; then
    echo "MISMATCH: walker allocatedBytes $walk_bytes != du files $expected" >&2
    exit 1
fi
echo "totals agree: $walk_bytes bytes of files, on both walker paths"
