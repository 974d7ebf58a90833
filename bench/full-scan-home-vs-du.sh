#!/usr/bin/env bash
# Times the full unified scan (`purlex-harness scan --home`) of a home folder you name against
# `du -s` of the same folder, warm cache, in interleaved pairs (which one goes first alternates),
# unpinned unless --pin is given. Prints each side's median, the median of the paired ratios,
# the scan's peak resident memory and the load average before and after. With --baseline, a
# second harness is timed in the same pairs, so two builds are compared on the same home. The
# scan's temporary folders are an empty one of its own: what lies in the machine's /tmp is not
# the home's, and du does not count it.
#
#   bench/full-scan-home-vs-du.sh --home DIR [--harness PATH] [--baseline PATH] [--runs N] [--pin]
#
# Without --harness it builds purlex-harness (Release) in out/bench. Needs GNU time.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

home=""; harness=""; baseline=""; runs=7; pin=()
while [ $# -gt 0 ]; do
    case "$1" in
        --home) home="$2"; shift 2 ;;
        --harness) harness="$2"; shift 2 ;;
        --baseline) baseline="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --pin) pin=(taskset -c "$(( $(nproc) - 1 ))"); shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[ -d "$home" ] || { echo "--home DIR is needed" >&2; exit 2; }
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss_file=$(mktemp); out_file=$(mktemp); no_temporary=$(mktemp -d)
trap 'rm -f "$rss_file" "$out_file"; rmdir "$no_temporary"' EXIT

declare -A times rss
run() { # name command...
    local name=$1; shift
    local t0=$EPOCHREALTIME
    "${pin[@]}" /usr/bin/time -f %M -o "$rss_file" "$@" >"$out_file"
    times[$name]+="$(seconds "$t0" "$EPOCHREALTIME") "
    rss[$name]+="$(tail -n 1 "$rss_file") "
}
sides=(scan du); [ -n "$baseline" ] && sides+=(baseline)
run_side() {
    case "$1" in
        scan) run scan "$harness" scan --home "$home" --temporary-root "$no_temporary" ;;
        baseline) run baseline "$baseline" scan --home "$home" --temporary-root "$no_temporary" ;;
        du) run du du -s -B1 "$home" ;;
    esac
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
"$harness" scan --home "$home" --temporary-root "$no_temporary" >/dev/null; du -s -B1 "$home" >/dev/null
for ((i = 0; i < runs; i++)); do
    n=${#sides[@]}
    for ((k = 0; k < n; k++)); do run_side "${sides[(i + k) % n]}"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

read -ra du_t <<<"${times[du]}"
echo "home: $home; $runs interleaved runs per side; ${pin[*]:-unpinned}; load before [$load_before] after [$load_after]"
for side in "${sides[@]}"; do
    read -ra t <<<"${times[$side]}"
    read -ra m <<<"${rss[$side]}"
    ratios=()
    for ((i = 0; i < runs; i++)); do ratios+=("$(awk -v s="${t[i]}" -v d="${du_t[i]}" 'BEGIN { printf "%.3f", s / d }')"); done
    printf '%-8s median %ss  ratio to du (median of pairs) %s  peak %s KiB  [%s]\n' "$side" "$(median "${t[@]}")" \
        "$(median "${ratios[@]}")" "$(printf '%s\n' "${m[@]}" | sort -n | tail -n 1)" "${t[*]}"
done
