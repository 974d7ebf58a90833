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

measure_peaks "$tree"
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
mismatches=0; checked=0
while IFS=$'\t' read -r size path independent; do
    checked=$((checked + 1))
    if [ "$independent" != "$size" ]; then
        echo "MISMATCH $path: proposed $size, find $independent" >&2
        mismatches=$((mismatches + 1))
    fi
done < <(deep_folder_sizes "$scan_out")
echo "deep-cleanup folder targets checked against find: $checked, mismatches: $mismatches"
[ "$mismatches" -eq 0 ]
