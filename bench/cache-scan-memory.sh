#!/usr/bin/env bash
# Peak resident memory of a unified scan over a home whose package caches hold 1,000,000
# files, so that the deep-cleanup walks (not only the project and space-analysis walks) see a
# million items: an npm-style content cache (".npm/_cacache", two hex levels, 70% of the files)
# and a pip-style HTTP cache (".cache/pip/http-v2", five levels). `du -s` over the same home
# is measured beside it, and every proposed deep-cleanup folder is checked against find's
# allocated blocks.
#
#   bench/cache-scan-memory.sh [--harness PATH] [--entries N] [--runs N] [--dir DIR]
#
# The home is written once to DIR/cache-home-n<entries> (DIR: $PURLEX_BENCH_DIR, else
# ~/purlex-bench) and reused. Needs python3 and jq.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
harness=""; entries=1000000; runs=3; base="${PURLEX_BENCH_DIR:-$HOME/purlex-bench}"
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --entries) entries="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --dir) base="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi
home="$base/cache-home-n$entries"
if [ ! -f "$home/.purlex-tree" ]; then
    [ -e "$home" ] && { echo "$home exists but was not finished; remove it and run again" >&2; exit 1; }
    echo "writing the cache home (once): $home"
    python3 - "$home" "$entries" <<'PY'
import hashlib, os, sys
home, total = sys.argv[1], int(sys.argv[2])
npm = total * 7 // 10
for i in range(total):
    digest = hashlib.sha1(str(i).encode()).hexdigest()
    if i < npm:
        folder = os.path.join(home, ".npm/_cacache/content-v2/sha512", digest[:2], digest[2:4])
    else:
        folder = os.path.join(home, ".cache/pip/http-v2", *digest[:5])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, digest), "wb") as f:
        f.write(b"x" * (i % 3000))
open(os.path.join(home, ".purlex-tree"), "w").close()
PY
fi

peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
elapsed() { awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$1"; }
stats=$(mktemp); scan_out=$(mktemp)
trap 'rm -f "$stats" "$scan_out"' EXIT
"$harness" scan --home "$home" >/dev/null
scan_peaks=(); du_peaks=(); scan_wall=(); du_wall=()
for ((i = 1; i <= runs; i++)); do
    /usr/bin/time -v -o "$stats" "$harness" scan --home "$home" >"$scan_out"
    scan_peaks+=("$(peak_kb "$stats")"); scan_wall+=("$(elapsed "$stats")")
    /usr/bin/time -v -o "$stats" du -s -B1 "$home" >/dev/null
    du_peaks+=("$(peak_kb "$stats")"); du_wall+=("$(elapsed "$stats")")
done
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }
scan_max=$(max "${scan_peaks[@]}"); du_max=$(max "${du_peaks[@]}")
echo "home:    $home ($(find "$home" -type f | wc -l) files in package caches), $runs warm runs"
echo "scan:    peak RSS $((scan_max / 1024)) MiB ($scan_max KiB)   runs: ${scan_peaks[*]} KiB   wall: ${scan_wall[*]}"
echo "du -s:   peak RSS $((du_max / 1024)) MiB ($du_max KiB)   runs: ${du_peaks[*]} KiB   wall: ${du_wall[*]}"
summary=$(tail -n 1 "$scan_out")
echo "candidates per provider: $(jq -r '[.summary.providers[] | "\(.provider)=\(.candidateCount)"] | join(" ")' <<<"$summary")"

decode() { printf '%b' "${1//%/\\x}"; }
mismatches=0; checked=0
while IFS=$'\t' read -r size url; do
    path=$(decode "${url#file://}")
    [ -d "$path" ] || continue
    independent=$(find "$path" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%.0f", s }')
    checked=$((checked + 1))
    echo "  $path: proposed $size, find $independent"
    [ "$independent" = "$size" ] || mismatches=$((mismatches + 1))
done < <(head -n -1 "$scan_out" | jq -r 'select(.provider == "deepCleanup") | .targets[] | "\(.byteSize)\t\(.url)"')
echo "deep-cleanup folder targets checked: $checked, mismatches: $mismatches"
limit_kb=$((100 * 1000 * 1000 / 1024))
[ "$scan_max" -lt "$limit_kb" ] || { echo "FAIL: peak resident memory not under 100 MB" >&2; exit 1; }
[ "$mismatches" -eq 0 ] && [ "$checked" -gt 0 ]
