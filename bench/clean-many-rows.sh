#!/usr/bin/env bash
# Times a clean of many selected project rows: a home of N npm projects (default 20,000) under
# Documents, each with a package.json and a node_modules holding one hard link to a shared
# 1.2 MB file, so that every node_modules is a row of its own. `purlex-harness scan` lists them,
# every row is then marked selected (as if the user ticked them all), and the time of
# `purlex-harness clean` of that list is what is measured: each row is re-checked (measured
# again, its build activity asked) and moved to the home's own Trash. The home is written
# afresh for every run, since a clean empties it. With --base, a second harness (a Release
# build of the branch point) cleans its own fresh home in the same runs, turn about.
#
#   bench/clean-many-rows.sh [--harness PATH] [--base PATH] [--rows N] [--runs N] [--dir DIR]
#
# Without --harness it builds purlex-harness (Release) in out/bench. The homes are written to
# DIR (default ~/purlex-bench-clean), which needs about 1.3 MB plus the folders. Needs jq and
# python3. Prints each clean's wall time, the rows moved, and the machine's load.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

harness=""
base_harness=""
rows=20000
runs=1
dir="$HOME/purlex-bench-clean"
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --base) base_harness="$2"; shift 2 ;;
        --rows) rows="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --dir) dir="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi
for tool in jq python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

mkdir -p "$dir"
shared="$dir/shared.bin"
[ -f "$shared" ] || head -c 1200000 /dev/urandom >"$shared"

# A fresh home of $rows projects at $1.
write_home() {
    rm -rf "$1"
    python3 - "$1" "$rows" "$shared" <<'EOF'
import os, sys
home, rows, shared = sys.argv[1], int(sys.argv[2]), sys.argv[3]
documents = os.path.join(home, "Documents")
os.makedirs(documents)
for i in range(rows):
    project = os.path.join(documents, "p%05d" % i)
    os.makedirs(os.path.join(project, "node_modules"))
    with open(os.path.join(project, "package.json"), "w") as f:
        f.write('{"name": "p%05d"}\n' % i)
    os.link(shared, os.path.join(project, "node_modules", "lib.bin"))
EOF
}

# Scans home $2 with harness $1, selects every row, cleans, and prints "seconds moved".
clean_once() {
    local tool="$1" home="$2"
    "$tool" scan --home "$home" >"$home.scan.jsonl"
    jq -c 'if has("summary") then . else .isSelected = true end' "$home.scan.jsonl" >"$home.selected.jsonl"
    local start end
    start=$(date +%s.%N)
    "$tool" clean --home "$home" --candidates "$home.selected.jsonl" >"$home.clean.json"
    end=$(date +%s.%N)
    local moved
    moved=$(jq '[.results[] | select(.outcome == "movedToTrash")] | length' "$home.clean.json")
    awk -v a="$start" -v b="$end" -v m="$moved" 'BEGIN { printf "%.2f %d\n", b - a, m }'
}

echo "rows: $rows, processors: $(nproc), kernel: $(uname -r)"
for run in $(seq 1 "$runs"); do
    order=(this)
    [ -n "$base_harness" ] && { [ $((run % 2)) -eq 1 ] && order=(base this) || order=(this base); }
    for side in "${order[@]}"; do
        tool="$harness"
        [ "$side" = base ] && tool="$base_harness"
        home="$dir/home-$side"
        write_home "$home"
        read -r seconds moved < <(clean_once "$tool" "$home")
        echo "run $run $side: clean ${seconds} s, moved $moved of $rows rows, load $(cut -d' ' -f1-3 /proc/loadavg)"
    done
done
