#!/usr/bin/env bash
# Times the engine's unified scan of a synthetic home folder against `du -s` over that home's
# project folders (Documents, Desktop, Downloads), warm cache, the two alternating run by run,
# and prints the median of each and their ratio. Then checks every proposed project target's
# size against an independent sum of allocated blocks (each inode once per target).
#
#   bench/scan-vs-du.sh [--harness PATH] [--entries N] [--seed N] [--runs N] [--dir DIR]
#
# Uses the same tree as bench/walk-vs-du.sh: DIR/home-s<seed>-n<entries>, DIR defaulting to
# $PURLEX_BENCH_DIR, else ~/purlex-bench; written once by `purlex-harness tree`.
# Without --harness it builds purlex-harness (Release) in out/bench. Installs jq when missing.
set -euo pipefail
source "$(dirname "$0")/bench-common.sh"
if ! command -v jq >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq jq
fi
roots=("$tree/Documents" "$tree/Desktop" "$tree/Downloads")

# The scan never moves anything, so the tree stays the same from run to run.
time_scan() { local t0=$EPOCHREALTIME; scan_out=$(pin "$harness" scan --home "$tree"); scan_times+=("$(seconds "$t0" "$EPOCHREALTIME")"); }
time_du() { local t0=$EPOCHREALTIME; pin du -s -B1 "${roots[@]}" >/dev/null; du_times+=("$(seconds "$t0" "$EPOCHREALTIME")"); }

# Warm the caches once, then alternate which one goes first so neither gains from order.
"$harness" scan --home "$tree" >/dev/null
du -s -B1 "${roots[@]}" >/dev/null
scan_times=()
du_times=()
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then time_scan; time_du; else time_du; time_scan; fi
done

scan_median=$(median "${scan_times[@]}")
du_median=$(median "${du_times[@]}")
ratio=$(awk -v s="$scan_median" -v d="$du_median" 'BEGIN { printf "%.3f", s / d }')

summary=$(tail -n 1 <<<"$scan_out")
projects=$(head -n -1 <<<"$scan_out" | jq -c 'select(.provider == "projectArtifacts")')
ran=$(jq -r '[.summary.providers[] | "\(.provider)=\(.candidateCount)"] | join(" ")' <<<"$summary")

echo "tree:    $tree ($entries entries, seed $seed), $runs warm runs each, alternating"
echo "scan:    median ${scan_median} s   [${scan_times[*]}]"
echo "du -s:   median ${du_median} s   [${du_times[*]}]   (Documents Desktop Downloads)"
echo "ratio scan/du: $ratio"
echo "candidates per provider: $ran; warnings: $(jq '[.summary.diagnostics[] | select(.isWarning)] | length' <<<"$summary")"

# Every project target against find's blocks of its files, each inode once within the target.
targets=$(jq -r '.targets[] | "\(.byteSize)\t\(.url | sub("^file://"; ""))"' <<<"$projects")
count=$(grep -c . <<<"$targets" || true)
if [ "$count" -eq 0 ]; then
    echo "no project targets proposed: nothing to check" >&2
    exit 1
fi
decode() { printf '%b' "${1//%/\\x}"; }
mapfile -t paths < <(cut -f2 <<<"$targets" | while IFS= read -r p; do decode "$p"; echo; done)
independent=$(find "${paths[@]}" ! -type d -printf '%H\t%D:%i\t%b\n' \
    | awk -F'\t' '!seen[$1 FS $2]++ { sum[$1] += $3 * 512 } END { for (p in sum) printf "%s\t%d\n", p, sum[p] }' | sort)
reported=$(paste <(cut -f1 <<<"$targets") <(printf '%s\n' "${paths[@]}") | awk -F'\t' '{ printf "%s\t%s\n", $2, $1 }' | sort)
if [ "$independent" != "$reported" ]; then
    echo "MISMATCH between proposed target sizes and find's allocated blocks:" >&2
    diff <(echo "$reported") <(echo "$independent") | head -20 >&2
    exit 1
fi
total=$(cut -f2 <<<"$reported" | awk '{ s += $1 } END { printf "%d", s }')
echo "project targets: $count, $total bytes; every size equals find's allocated blocks"
