#!/usr/bin/env bash
# Scans the synthetic home through the view model with its event loop running and reports the
# longest main-thread stall and the events delivered, beside `du -s` of the same home for scale;
# then installs 2,000 candidates and toggles one row, reporting the rows the models updated.
#
#   bench/viewmodel/viewmodel-stall.sh [--entries N] [--seed N] [--runs N] [--dir DIR]
#
# Builds purlex-harness and purlex-viewmodel-bench (Release) in out/bench; the tree is the one of
# bench/scan-vs-du.sh.
set -euo pipefail
source "$(dirname "$0")/../bench-common.sh"
cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build out/bench --target purlex-viewmodel-bench >/dev/null
bench=out/bench/bench/viewmodel/purlex-viewmodel-bench

# Warm the caches once.
"$bench" scan --home "$tree" >/dev/null
du -s -B1 "$tree" >/dev/null
stalls=()
scans=()
dus=()
for ((i = 1; i <= runs; i++)); do
    out=$("$bench" scan --home "$tree")
    scans+=("$(sed -n 's/^scan through the view model: \([0-9.]*\) s$/\1/p' <<<"$out")")
    stalls+=("$(sed -n 's/.*longest main-thread stall \([0-9.]*\) ms.*/\1/p' <<<"$out")")
    t0=$EPOCHREALTIME; du -s -B1 "$tree" >/dev/null; dus+=("$(seconds "$t0" "$EPOCHREALTIME")")
done
echo "$out" | sed -n '1,2p;4p'
scan_median=$(median "${scans[@]}")
du_median=$(median "${dus[@]}")
echo "scan via view model: median ${scan_median} s [${scans[*]}]"
echo "du -s of the home:   median ${du_median} s [${dus[*]}]"
echo "ratio scan/du: $(awk -v s="$scan_median" -v d="$du_median" 'BEGIN { printf "%.3f", s / d }')"
echo "longest main-thread stall: median $(median "${stalls[@]}") ms, worst $(printf '%s\n' "${stalls[@]}" | sort -g | tail -1) ms [${stalls[*]}] (goal < 50 ms)"
"$bench" toggle --rows 2000
