#!/usr/bin/env bash
# A small home's scan on a machine with many mounts outside the home: the cost each mount adds.
#
#   bench/many-mounts.sh --harness PATH [--base-harness PATH] [--counts "20 750 1500 3000"]
#                        [--runs N] [--dir DIR]
#
# Root only. Runs in a private mount namespace of its own (unshare -m), so that the machine's
# table is untouched: bind mounts of one folder outside the home are added until each count is
# reached (the machine's own mounts come on top), and at each count `scan` of a small synthetic
# home (5,000 entries, an empty temporary folder) is timed --runs times with each harness, turn
# about. Prints the median wall time of each side at each count, and what it adds against the
# first count.
set -euo pipefail
export LC_ALL=C

harness=""
base_harness=""
counts="20 750 1500 3000"
runs=5
dir="${PURLEX_BENCH_DIR:-$HOME/purlex-bench}/many-mounts"
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --base-harness) base_harness="$2"; shift 2 ;;
        --counts) counts="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --dir) dir="$2"; shift 2 ;;
        --inside) inside=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
if [ -z "$harness" ]; then
    echo "--harness PATH is required" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "bind mounts need root" >&2
    exit 1
fi

if [ -z "${inside:-}" ]; then
    mkdir -p "$dir"
    home="$dir/home"
    if [ ! -f "$home/.purlex-tree" ]; then
        rm -rf "$home"
        "$harness" tree --out "$home" --seed 1 --entries 5000 >/dev/null
    fi
    args=(--harness "$(realpath "$harness")" --counts "$counts" --runs "$runs" --dir "$dir")
    [ -n "$base_harness" ] && args+=(--base-harness "$(realpath "$base_harness")")
    exec unshare -m --propagation private "$0" "${args[@]}" --inside
fi

home="$dir/home"
temporary="$dir/temporary"
source="$dir/source"
points="$dir/points"
mkdir -p "$temporary" "$source" "$points"

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
scan_time() {
    local start end
    start=$(date +%s.%N)
    "$1" scan --home "$home" --temporary-root "$temporary" >/dev/null 2>&1
    end=$(date +%s.%N)
    seconds "$start" "$end"
}

echo "machine's own mounts: $(wc -l </proc/self/mountinfo); load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-10s %-10s %-14s %-14s\n' mounts ours base "ours added" "base added"
made=0
first_ours=""
first_base=""
for count in $counts; do
    while [ "$made" -lt "$count" ]; do
        mkdir -p "$points/m$made"
        mount --bind "$source" "$points/m$made"
        made=$((made + 1))
    done
    ours=()
    base=()
    "$harness" scan --home "$home" --temporary-root "$temporary" >/dev/null 2>&1 # warm-up
    for _ in $(seq "$runs"); do
        ours+=("$(scan_time "$harness")")
        [ -n "$base_harness" ] && base+=("$(scan_time "$base_harness")")
    done
    ours_median=$(median "${ours[@]}")
    base_median="-"
    [ -n "$base_harness" ] && base_median=$(median "${base[@]}")
    [ -z "$first_ours" ] && first_ours=$ours_median && first_base=$base_median
    ours_added=$(seconds "$first_ours" "$ours_median")
    base_added="-"
    [ -n "$base_harness" ] && base_added=$(seconds "$first_base" "$base_median")
    printf '%-8s %-10s %-10s %-14s %-14s\n' "$count" "$ours_median" "$base_median" "$ours_added" "$base_added"
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
# The namespace, and every mount made in it, ends with this process.
