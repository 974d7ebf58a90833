#!/usr/bin/env bash
# Times the directory walker against `du -s` (and gdu, ncdu for reference) on the synthetic
# home folder with a cold cache: `sync; echo 3 > /proc/sys/vm/drop_caches` before every single
# run, the tools taking turns run by run, every tool pinned to one processor (unpinned with
# PURLEX_BENCH_UNPINNED=1: the walker's thread is still one, but the kernel's workers may then
# wait for the disk on other processors). Prints medians, ratios to du and peak memory. Needs root to drop the caches; skips with a message otherwise.
# Dropping the caches slows every other program on the machine for a while: keep --runs small.
#
#   bench/walk-cold.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR] [--shape home|deep]
set -euo pipefail
runs_given=no
for arg in "$@"; do [ "$arg" = --runs ] && runs_given=yes; done
source "$(dirname "$0")/bench-common.sh"
[ "$runs_given" = no ] && runs=5
if ! { [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then
    echo "skipped: cannot drop the page cache here (needs root and a writable /proc/sys/vm/drop_caches)"
    exit 0
fi
source "$(dirname "$0")/walk-tools.sh"

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

echo "tree: $tree ($entries entries, seed $seed), $runs cold runs per tool, caches dropped before each"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
mode=pin
title="cold, pinned to processor $cpu:"
if [ -n "${PURLEX_BENCH_UNPINNED:-}" ]; then
    mode=free
    title="cold, unpinned:"
fi
for ((i = 0; i < runs; i++)); do run_round "$i" "$mode" drop_caches; done
report "$title"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# A cold walk reads folders ahead in its own way: its totals must still be the warm ones.
drop_caches
cold_json=$(pin "$harness" walk "$tree")
plain_json=$(PURLEX_PLAIN_WALK=1 "$harness" walk "$tree")
echo "walker, cold:       $cold_json"
echo "walker-plain, warm: $plain_json"
if [ "$cold_json" != "$plain_json" ]; then
    echo "MISMATCH: the cold walk disagrees with the plain walk" >&2
    exit 1
fi
echo "totals agree"
