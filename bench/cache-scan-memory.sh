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
args=("$@")
[[ " ${args[*]} " == *" --entries "* ]] || args+=(--entries 1000000)
[[ " ${args[*]} " == *" --runs "* ]] || args+=(--runs 3)
set -- "${args[@]}"
bench_own_tree=1
source "$(dirname "$0")/bench-common.sh"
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

measure_peaks "$home"
echo "home:    $home ($(find "$home" -type f | wc -l) files in package caches), $runs warm runs"
echo "scan:    peak RSS $((scan_max / 1024)) MiB ($scan_max KiB)   runs: ${scan_peaks[*]} KiB   wall: ${scan_wall[*]}"
echo "du -s:   peak RSS $((du_max / 1024)) MiB ($du_max KiB)   runs: ${du_peaks[*]} KiB   wall: ${du_wall[*]}"
summary=$(tail -n 1 "$scan_out")
echo "candidates per provider: $(jq -r '[.summary.providers[] | "\(.provider)=\(.candidateCount)"] | join(" ")' <<<"$summary")"

mismatches=0; checked=0
while IFS=$'\t' read -r size path independent; do
    checked=$((checked + 1))
    echo "  $path: proposed $size, find $independent"
    [ "$independent" = "$size" ] || mismatches=$((mismatches + 1))
done < <(deep_folder_sizes "$scan_out")
echo "deep-cleanup folder targets checked: $checked, mismatches: $mismatches"
limit_kb=$((100 * 1000 * 1000 / 1024))
[ "$scan_max" -lt "$limit_kb" ] || { echo "FAIL: peak resident memory not under 100 MB" >&2; exit 1; }
[ "$mismatches" -eq 0 ] && [ "$checked" -gt 0 ]
