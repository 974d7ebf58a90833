#!/usr/bin/env bash
# Times a walk or a full scan of one home against `du -s` and `gdu -n -p` of the same home, and
# against a second build of the harness where given: every tool once per round, the order
# turned each round, warm cache. Prints each tool's median wall time, its median processor use
# (user + system over wall, as `time` gives it: 100 % is one processor), its peak resident
# memory, its ratio to `du -s`
# (median of the rounds' ratios) and to gdu, with the machine's processor count, kernel and
# load before and after. The scan's temporary folders are an empty one of its own.
#
#   bench/side-by-side.sh --home DIR [--what walk|scan] [--harness PATH] [--baseline PATH]
#                         [--runs N] [--cpus LIST]
#
# --cpus runs every tool on those processors only (taskset -c LIST, e.g. 0,1). Without
# --harness it builds purlex-harness (Release) in out/bench. Needs GNU time; gdu is left out
# where it is not installed.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

home=""; what=walk; harness=""; baseline=""; runs=5; cpus=""
while [ $# -gt 0 ]; do
    case "$1" in
        --home) home="$2"; shift 2 ;;
        --what) what="$2"; shift 2 ;;
        --harness) harness="$2"; shift 2 ;;
        --baseline) baseline="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --cpus) cpus="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[ -d "$home" ] || { echo "--home DIR is needed" >&2; exit 2; }
case "$what" in walk|scan) ;; *) echo "--what walk or scan" >&2; exit 2 ;; esac
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

stats=$(mktemp); no_temporary=$(mktemp -d)
trap 'rm -f "$stats"; rmdir "$no_temporary"' EXIT
harness_args() {
    if [ "$what" = walk ]; then echo "walk $home"; else echo "scan --home $home --temporary-root $no_temporary"; fi
}
declare -A cmd
# shellcheck disable=SC2207
tools=(purlex du)
cmd[purlex]="$harness $(harness_args)"
cmd[du]="du -s -B1 $home"
if [ -n "$baseline" ]; then tools+=(baseline); cmd[baseline]="$baseline $(harness_args)"; fi
if command -v gdu >/dev/null; then tools+=(gdu); cmd[gdu]="gdu -n -p $home"; fi

declare -A walls cpu peaks
for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086
    "${pin[@]}" ${cmd[$tool]} >/dev/null 2>&1 # warm
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
n=${#tools[@]}
for ((i = 0; i < runs; i++)); do
    for ((k = 0; k < n; k++)); do
        tool=${tools[(i + k) % n]}
        # shellcheck disable=SC2086
        "${pin[@]}" /usr/bin/time -f '%e %P %M' -o "$stats" ${cmd[$tool]} >/dev/null 2>&1
        read -r wall percent peak <"$stats"
        walls[$tool]+="$wall "
        cpu[$tool]+="${percent%\%} "
        peaks[$tool]+="$peak "
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio_median() { # tool reference
    local -a a b r
    read -ra a <<<"${walls[$1]}"; read -ra b <<<"${walls[$2]}"
    r=()
    for ((i = 0; i < runs; i++)); do r+=("$(awk -v x="${a[i]}" -v y="${b[i]}" 'BEGIN { printf "%.3f", (y > 0 ? x / y : 0) }')"); done
    median "${r[@]}"
}
echo "$what of $home; $runs rounds; ${cpus:+processors $cpus; }$(nproc) processors allowed of $(getconf _NPROCESSORS_ONLN); $(uname -sr); load before [$load_before] after [$load_after]"
for tool in "${tools[@]}"; do
    read -ra w <<<"${walls[$tool]}"; read -ra c <<<"${cpu[$tool]}"; read -ra m <<<"${peaks[$tool]}"
    line=$(printf '%-9s median %6.3f s  cpu %4s%%  peak %6.1f MiB  x du %s' "$tool" "$(median "${w[@]}")" "$(median "${c[@]}")" \
        "$(awk -v k="$(printf '%s\n' "${m[@]}" | sort -n | tail -n 1)" 'BEGIN { print k / 1024 }')" "$(ratio_median "$tool" du)")
    [ -n "${cmd[gdu]:-}" ] && line+="  x gdu $(ratio_median "$tool" gdu)"
    echo "$line   [${walls[$tool]}]"
done
