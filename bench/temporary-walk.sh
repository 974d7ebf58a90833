#!/usr/bin/env bash
# Times deep cleanup's walk of a large temporary folder: the deep-cleanup phase of
# `purlex-harness scan` (PURLEX_BENCH_PHASES) with a temporary root holding one scratch folder
# and an almost empty home, so that the phase is that walk. Two shapes of the same tree: every
# file newer than the boot (nothing proposed), and every file older (--boot-time now: each one
# proposed, as after a restart). A base build and this one alternate run by run, with `du -s`
# and the home walker (`purlex-harness walk`) of the same folder in the same runs; medians, and
# the cost per entry. Both builds must propose the same files with the same warnings and count
# the same items.
#
#   bench/temporary-walk.sh --base PATH [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR]
#                           [--full-home DIR]
#
# --full-home: also times the whole scan of that home (a `purlex-harness tree` home, say
# ~/purlex-bench/home-s1-n1000000) with the same temporary folder, both builds alternating with
# `du -s` of the home and the temporary folder together.
#
# --base: the purlex-harness to compare with (a Release build of the branch point). Without
# --harness it builds purlex-harness (Release) in out/bench. The tree is written once by
# `purlex-harness tree` (sources, build trees, caches, logs) to DIR/tmp-s<seed>-n<entries>/scratch,
# DIR defaulting to ~/purlex-bench-tmp. Nothing is pinned: the walk may use every processor.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

harness=""
base_harness=""
entries=100000
seed=3
runs=5
dir="$HOME/purlex-bench-tmp"
full_home=""
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --base) base_harness="$2"; shift 2 ;;
        --entries) entries="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --dir) dir="$2"; shift 2 ;;
        --full-home) full_home="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
if [ -z "$base_harness" ]; then
    echo "--base PATH is needed: the purlex-harness to compare with" >&2
    exit 2
fi
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi

temporary="$dir/tmp-s$seed-n$entries"
home="$dir/home-empty"
mkdir -p "$home/Documents" "$temporary"
[ -f "$home/Documents/a.txt" ] || echo a >"$home/Documents/a.txt"
if [ ! -f "$temporary/scratch/.purlex-tree" ]; then
    if [ -e "$temporary/scratch" ]; then
        echo "$temporary/scratch exists but was not finished; remove it and run again" >&2
        exit 1
    fi
    echo "writing the temporary tree (once): $temporary/scratch"
    "$harness" tree --out "$temporary/scratch" --seed "$seed" --entries "$entries" >/dev/null
fi
listed=$(find "$temporary" -mindepth 1 | wc -l)
empty="$dir/tmp-empty"
mkdir -p "$empty"

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Seconds less the floor (the same work on an empty folder), per entry of the tree, in us.
per_entry() { awk -v s="$1" -v f="$2" -v n="$listed" 'BEGIN { printf "%.2f", (s - f) * 1e6 / n }'; }
# The scan's output without what differs from run to run (fresh identifiers).
normalized() { jq -S -c 'del(.. | .id?)' "$1"; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One scan: the deep-cleanup phase in ms, the process's CPU use; its output kept as $out/$2.
scan() {
    local which="$1" name="$2"; shift 2
    PURLEX_BENCH_PHASES=1 /usr/bin/time -f '%P' -o "$out/time" "$which" scan --home "$home" --temporary-root "$temporary" "$@" \
        >"$out/$name" 2>"$out/err"
    phase=$(awk '$1 == "phase" && $2 == "deepCleanup" { print $3 / 1000 }' "$out/err")
    cpu=$(tail -n 1 "$out/time")
}

run_shape() {
    local label="$1"; shift
    local base_times=() new_times=() du_times=() walk_times=() base_cpu=() new_cpu=() floor_times=() walk_floors=() t0
    "$base_harness" scan --home "$home" --temporary-root "$temporary" "$@" >/dev/null 2>&1   # warm the caches
    for ((i = 1; i <= runs; i++)); do
        if ((i % 2)); then
            scan "$base_harness" base "$@"; base_times+=("$phase"); base_cpu+=("$cpu")
            scan "$harness" new "$@"; new_times+=("$phase"); new_cpu+=("$cpu")
        else
            scan "$harness" new "$@"; new_times+=("$phase"); new_cpu+=("$cpu")
            scan "$base_harness" base "$@"; base_times+=("$phase"); base_cpu+=("$cpu")
        fi
        t0=$EPOCHREALTIME; du -s "$temporary" >/dev/null; du_times+=("$(seconds "$t0" "$EPOCHREALTIME")")
        t0=$EPOCHREALTIME; "$harness" walk "$temporary" >/dev/null; walk_times+=("$(seconds "$t0" "$EPOCHREALTIME")")
        t0=$EPOCHREALTIME; "$harness" walk "$empty" >/dev/null; walk_floors+=("$(seconds "$t0" "$EPOCHREALTIME")")
        PURLEX_BENCH_PHASES=1 "$harness" scan --home "$home" --temporary-root "$empty" "$@" >/dev/null 2>"$out/err"
        floor_times+=("$(awk '$1 == "phase" && $2 == "deepCleanup" { print $3 / 1000 }' "$out/err")")
    done
    if [ "$(normalized "$out/base")" != "$(normalized "$out/new")" ]; then
        echo "$label: the builds' scans differ:" >&2
        diff <(normalized "$out/base" | head -c 2000) <(normalized "$out/new" | head -c 2000) >&2 || true
        exit 1
    fi
    local proposed bm nm dm wm fm wf
    proposed=$(head -n -1 "$out/new" | jq -s '[.[] | select(.source.key == "source.temporaryFiles") | .targets | length] | add // 0')
    bm=$(median "${base_times[@]}"); nm=$(median "${new_times[@]}"); dm=$(median "${du_times[@]}"); wm=$(median "${walk_times[@]}")
    fm=$(median "${floor_times[@]}"); wf=$(median "${walk_floors[@]}")
    echo "$label: $proposed files proposed; scans identical"
    printf '  base deep cleanup  %8.4f s  %6s us/entry  [%s]  process CPU %s\n' "$bm" "$(per_entry "$bm" "$fm")" "${base_times[*]}" "${base_cpu[*]}"
    printf '  new  deep cleanup  %8.4f s  %6s us/entry  [%s]  process CPU %s\n' "$nm" "$(per_entry "$nm" "$fm")" "${new_times[*]}" "${new_cpu[*]}"
    printf '  du -s              %8.4f s  %6s us/entry  [%s]\n' "$dm" "$(per_entry "$dm" 0)" "${du_times[*]}"
    printf '  walker (walk)      %8.4f s  %6s us/entry  [%s], less %.4f s to start\n' "$wm" "$(per_entry "$wm" "$wf")" "${walk_times[*]}" "$wf"
    echo "  deep cleanup with an empty temporary folder: $fm s (taken off the per-entry figures)"
    echo "  per entry, new / base: $(awk -v a="$nm" -v b="$bm" -v f="$fm" 'BEGIN { printf "%.3f", (a - f) / (b - f) }');" \
        "new / walker: $(awk -v a="$nm" -v f="$fm" -v w="$wm" -v g="$wf" 'BEGIN { printf "%.2f", (a - f) / (w - g) }')"
}

echo "temporary tree: $temporary ($listed entries, $(du -sh "$temporary" | cut -f1)), $runs runs each, alternating"
echo "machine: $(nproc) processors, Linux $(uname -r)"
run_shape "newer than the boot"
run_shape "older than the boot" --boot-time "$(date +%s)"

if [ -n "$full_home" ]; then
    full() { local t0=$EPOCHREALTIME; "$1" scan --home "$full_home" --temporary-root "$temporary" >/dev/null 2>&1; seconds "$t0" "$EPOCHREALTIME"; }
    base_full=(); new_full=(); du_full=()
    full "$base_harness" >/dev/null; full "$harness" >/dev/null
    for ((i = 1; i <= runs; i++)); do
        if ((i % 2)); then base_full+=("$(full "$base_harness")"); new_full+=("$(full "$harness")")
        else new_full+=("$(full "$harness")"); base_full+=("$(full "$base_harness")"); fi
        t0=$EPOCHREALTIME; du -s "$full_home" "$temporary" >/dev/null; du_full+=("$(seconds "$t0" "$EPOCHREALTIME")")
    done
    echo "full scan of $full_home with the temporary folder (newer than the boot):"
    printf '  base  %8.4f s  [%s]\n' "$(median "${base_full[@]}")" "${base_full[*]}"
    printf '  new   %8.4f s  [%s]\n' "$(median "${new_full[@]}")" "${new_full[*]}"
    printf '  du -s %8.4f s  [%s]\n' "$(median "${du_full[@]}")" "${du_full[*]}"
fi
