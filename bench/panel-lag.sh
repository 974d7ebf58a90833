#!/usr/bin/env bash
# Runs the real program headless over the synthetic home and measures how long its main thread
# keeps an arriving event waiting while it scans: with PURLEX_LAG_PROBE set, the program posts a
# stamped event to its main thread every 20 ms from a thread of its own (as a window manager's
# pings arrive), starts one scan at once, and quits a second after the review is up. Reports
# the median, 99th percentile and worst wait of each run, beside `du -s` of the same home for
# scale. The panel is the program's window (no tray), drawn by Qt Quick's software renderer as
# on a desktop.
#
#   bench/panel-lag.sh [--entries N] [--seed N] [--runs N] [--dir DIR]
#   bench/panel-lag.sh --projects N [--runs N] [--dir DIR]   # a home of N project rows instead
#   PURLEX_PROGRAM=path/to/purlex bench/panel-lag.sh ...   # another build of the program
#   QT_QPA_PLATFORM=xcb DISPLAY=:99 bench/panel-lag.sh ... # on an X server instead of offscreen
#
# Builds purlex-harness and the program (Release) in out/bench; the tree is the one of
# bench/scan-vs-du.sh. With --projects N the home holds N npm projects under ~/Documents instead,
# each with a `node_modules` of one 1 MiB file (reserved with fallocate, so N MiB of disk), so
# that the review has N project rows; it is written once to DIR/projects-n<N>.
set -euo pipefail
projects=0
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --projects) projects="$2"; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
[ "$projects" -gt 0 ] && bench_own_tree=1
source "$(dirname "$0")/bench-common.sh" "${args[@]}"
if [ "$projects" -gt 0 ]; then
    tree="$base/projects-n$projects"
    if [ ! -f "$tree/.purlex-tree" ]; then
        [ -e "$tree" ] && { echo "$tree exists but was not finished; remove it and run again" >&2; exit 1; }
        echo "writing the home of $projects projects (once): $tree"
        for ((p = 0; p < projects; p++)); do
            d="$tree/Documents/group$((p / 1000))/project$p"
            mkdir -p "$d/node_modules/dependency"
            echo '{"name": "project'"$p"'", "version": "1.0.0"}' >"$d/package.json"
            fallocate -l 1M "$d/node_modules/dependency/index.js"
        done
        touch "$tree/.purlex-tree"
    fi
fi
program=${PURLEX_PROGRAM:-}
if [ -z "$program" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex >/dev/null
    program=out/bench/src/App/purlex
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
run_program() {
    # The program's own settings and runtime folders, and the synthetic tree as its home.
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$tree" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" LANG=C.UTF-8 PURLEX_LAG_PROBE="$1" "$program" >/dev/null 2>&1
}
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

du -s -B1 "$tree" >/dev/null   # warm the caches
run_program "$work/warm.txt"
medians=(); p99s=(); worsts=(); scans=(); dus=()
for ((i = 1; i <= runs; i++)); do
    run_program "$work/run.txt"
    medians+=("$(field median "$work/run.txt")"); p99s+=("$(field p99 "$work/run.txt")")
    worsts+=("$(field worst "$work/run.txt")"); scans+=("$(field scan "$work/run.txt")")
    t0=$EPOCHREALTIME; du -s -B1 "$tree" >/dev/null; dus+=("$(seconds "$t0" "$EPOCHREALTIME")")
done
echo "last run:"; sed 's/^/  /' "$work/run.txt"
echo "scan in the program: median $(median "${scans[@]}") s [${scans[*]}]"
echo "du -s of the home:   median $(median "${dus[@]}") s [${dus[*]}]"
echo "main-thread wait, median of the runs' medians: $(median "${medians[@]}") ms [${medians[*]}]"
echo "main-thread wait, 99th percentile: median $(median "${p99s[@]}") ms, worst $(max "${p99s[@]}") ms [${p99s[*]}] (goal <= 16 ms)"
echo "main-thread wait, worst: median $(median "${worsts[@]}") ms, worst $(max "${worsts[@]}") ms [${worsts[*]}] (goal <= 50 ms)"
