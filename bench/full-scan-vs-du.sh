#!/usr/bin/env bash
# Times the engine's full unified scan (every provider, space analysis included) of a
# synthetic home folder against `du -s` of the whole of that home, warm cache, both pinned to
# one processor, the two alternating run by run; prints the median of each, their ratio and
# the scan's peak resident memory. Then checks the space-analysis proposals against an
# independent list of the large files that lie outside Library, hidden folders and projects.
#
#   bench/full-scan-vs-du.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR]
#
# Uses the tree of bench/walk-vs-du.sh (DIR/home-s<seed>-n<entries>), written once by
# `purlex-harness tree`. Without --harness it builds purlex-harness (Release) in out/bench.
# The scan's temporary folders are an empty one of its own, so the machine's /tmp stays out.
# Installs jq when missing; needs GNU time (/usr/bin/time) for the peak memory.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
if ! command -v jq >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq jq
fi
if [ ! -x /usr/bin/time ]; then
    echo "GNU time (/usr/bin/time, Debian package \"time\") is needed for the peak memory" >&2
    exit 1
fi

rss_file=$(mktemp); no_temporary=$(mktemp -d)
trap 'rm -f "$rss_file"; rmdir "$no_temporary"' EXIT
# Both sides run under GNU time, so both pay for the same extra process.
time_scan() {
    local t0=$EPOCHREALTIME
    scan_out=$(pin /usr/bin/time -f %M -o "$rss_file" "$harness" scan --home "$tree" --temporary-root "$no_temporary")
    scan_times+=("$(seconds "$t0" "$EPOCHREALTIME")")
    scan_rss+=("$(tail -n 1 "$rss_file")")
}
time_du() {
    local t0=$EPOCHREALTIME
    pin /usr/bin/time -f %M -o "$rss_file" du -s -B1 "$tree" >/dev/null
    du_times+=("$(seconds "$t0" "$EPOCHREALTIME")")
    du_rss+=("$(tail -n 1 "$rss_file")")
}

# Warm the caches once, then alternate which one goes first so neither gains from order.
"$harness" scan --home "$tree" --temporary-root "$no_temporary" >/dev/null
du -s -B1 "$tree" >/dev/null
scan_times=(); du_times=(); scan_rss=(); du_rss=()
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then time_scan; time_du; else time_du; time_scan; fi
done

scan_median=$(median "${scan_times[@]}")
du_median=$(median "${du_times[@]}")
ratio=$(awk -v s="$scan_median" -v d="$du_median" 'BEGIN { printf "%.3f", s / d }')
pair_ratios=()
for ((i = 0; i < runs; i++)); do
    pair_ratios+=("$(awk -v s="${scan_times[i]}" -v d="${du_times[i]}" 'BEGIN { printf "%.3f", s / d }')")
done
pair_ratio=$(median "${pair_ratios[@]}")
peak_rss=$(printf '%s\n' "${scan_rss[@]}" | sort -n | tail -n 1)
du_peak_rss=$(printf '%s\n' "${du_rss[@]}" | sort -n | tail -n 1)

summary=$(tail -n 1 <<<"$scan_out")
ran=$(jq -r '[.summary.providers[] | "\(.provider)=\(.candidateCount)"] | join(" ")' <<<"$summary")

echo "tree:    $tree ($entries entries, seed $seed), $runs warm runs each, alternating, pinned to cpu $cpu"
echo "scan:    median ${scan_median} s   [${scan_times[*]}]"
echo "du -s:   median ${du_median} s   [${du_times[*]}]   (the whole home)"
echo "ratio scan/du: $ratio of the medians, $pair_ratio median of paired runs (goal <= 1.0)"
echo "peak resident memory: scan ${peak_rss} KiB, du ${du_peak_rss} KiB"
echo "candidates per provider: $ran; scanned items: $(jq '.summary.scannedCount' <<<"$summary");" \
     "warnings: $(jq '[.summary.diagnostics[] | select(.isWarning)] | length' <<<"$summary")"

# The large files a person would look for, found independently: regular files above
# 10,000,000 bytes with blocks allocated, outside Library, hidden folders and the projects.
decode() { printf '%b' "${1//%/\\x}"; }
proposed=$(head -n -1 <<<"$scan_out" | jq -r 'select(.provider == "spaceAnalysis") | "\(.byteSize)\t\(.url | sub("^file://"; ""))"' \
    | while IFS=$'\t' read -r size url; do printf '%s\t%s\n' "$(decode "$url")" "$size"; done | sort)
independent=$(find "$tree" \( -path "$tree/Library" -o -path "$tree/.*" -o -name 'proj-*' \) -prune -o \
    -type f -size +10000000c -printf '%p\t%b\n' | awk -F'\t' '$2 > 0 { printf "%s\t%d\n", $1, $2 * 512 }' | sort)
if [ "$proposed" != "$independent" ]; then
    echo "MISMATCH between space-analysis proposals and find's large files:" >&2
    diff <(echo "$proposed") <(echo "$independent") | head -20 >&2
    exit 1
fi
echo "space analysis: $(grep -c . <<<"$proposed" || true) large files, each path and allocated size equal to find's"
