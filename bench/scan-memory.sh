#!/usr/bin/env bash
# Peak resident memory of one unified scan over a synthetic home of 1,000,000 entries, with
# `du -s` over the same home measured the same way beside it, then the deep-cleanup
# candidates' sizes checked against an independent sum of allocated blocks.
#
#   bench/scan-memory.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR]
#
# The tree is DIR/home-s<seed>-n<entries> (DIR defaulting to $PURLEX_BENCH_DIR, else
# ~/purlex-bench), written once by `purlex-harness tree`; --entries defaults to 1000000 here.
# Each of the --runs (default 3) warm runs measures both commands under /usr/bin/time -v; the
# largest peak of each is reported. Installs jq when missing.
set -euo pipefail
args=("$@")
[[ " ${args[*]} " == *" --entries "* ]] || args+=(--entries 1000000)
[[ " ${args[*]} " == *" --runs "* ]] || args+=(--runs 3)
set -- "${args[@]}"
source "$(dirname "$0")/bench-common.sh"
if ! command -v jq >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq jq
fi

peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
elapsed() { awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$1"; }
stats=$(mktemp)
scan_out=$(mktemp)
trap 'rm -f "$stats" "$scan_out"' EXIT

"$harness" scan --home "$tree" >/dev/null   # warm the caches
scan_peaks=(); du_peaks=(); scan_wall=(); du_wall=()
for ((i = 1; i <= runs; i++)); do
    /usr/bin/time -v -o "$stats" "$harness" scan --home "$tree" >"$scan_out"
    scan_peaks+=("$(peak_kb "$stats")"); scan_wall+=("$(elapsed "$stats")")
    /usr/bin/time -v -o "$stats" du -s -B1 "$tree" >/dev/null
    du_peaks+=("$(peak_kb "$stats")"); du_wall+=("$(elapsed "$stats")")
done
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }
scan_max=$(max "${scan_peaks[@]}")
du_max=$(max "${du_peaks[@]}")
files=$(find "$tree" ! -type d | wc -l)

summary=$(tail -n 1 "$scan_out")
echo "tree:    $tree ($entries entries requested, $files non-folder items), $runs warm runs"
echo "scan:    peak RSS $((scan_max / 1024)) MiB ($scan_max KiB)   runs: ${scan_peaks[*]} KiB   wall: ${scan_wall[*]}"
echo "du -s:   peak RSS $((du_max / 1024)) MiB ($du_max KiB)   runs: ${du_peaks[*]} KiB   wall: ${du_wall[*]}"
echo "candidates per provider: $(jq -r '[.summary.providers[] | "\(.provider)=\(.candidateCount)"] | join(" ")' <<<"$summary")"
limit_kb=$((100 * 1000 * 1000 / 1024))
if [ "$scan_max" -ge "$limit_kb" ]; then
    echo "FAIL: peak resident memory of the scan is not under 100 MB" >&2
    exit 1
fi

# Every deep-cleanup folder target against find's blocks (each inode once per target).
decode() { printf '%b' "${1//%/\\x}"; }
mismatches=0; checked=0
while IFS=$'\t' read -r size url; do
    path=$(decode "${url#file://}")
    [ -d "$path" ] || continue
    independent=$(find "$path" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%d", s }')
    checked=$((checked + 1))
    if [ "$independent" != "$size" ]; then
        echo "MISMATCH $path: proposed $size, find $independent" >&2
        mismatches=$((mismatches + 1))
    fi
done < <(head -n -1 "$scan_out" | jq -r 'select(.provider == "deepCleanup") | .targets[] | "\(.byteSize)\t\(.url)"')
echo "deep-cleanup folder targets checked against find: $checked, mismatches: $mismatches"
[ "$mismatches" -eq 0 ]
