# Shared by the benchmark scripts (sourced, not run): options, the harness, the synthetic tree
# and the timing helpers.
#
# Options: --harness PATH --entries N --seed N --runs N --dir DIR --shape home|deep. Without
# --harness it builds purlex-harness (Release) in out/bench. The tree is written once to
# DIR/home-s<seed>-n<entries> (DIR defaults to $PURLEX_BENCH_DIR, else ~/purlex-bench) and
# reused while its completion marker is there. --shape deep writes the deep home instead
# (DIR/home-deep-s<seed>-n<entries>: 8% of the entries are folders nested up to 140 levels,
# mean depth 38, under ordinary folders right under the home; see `purlex-harness tree`).
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

harness=""
entries=500000
seed=1
runs=9
shape=home
base="${PURLEX_BENCH_DIR:-$HOME/purlex-bench}"
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --entries) entries="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --dir) base="$2"; shift 2 ;;
        --shape) shape="$2"; shift 2 ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done

if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi

# A script that writes a home of its own sets bench_own_tree before sourcing.
case "$shape" in
    home) tree="$base/home-s$seed-n$entries"; tree_shape=() ;;
    deep) tree="$base/home-deep-s$seed-n$entries"; tree_shape=(--shape deep) ;;
    *) echo "unknown shape: $shape (home or deep)" >&2; exit 2 ;;
esac
if [ -z "${bench_own_tree:-}" ] && [ ! -f "$tree/.purlex-tree" ]; then
    if [ -e "$tree" ]; then
        echo "$tree exists but was not finished; remove it and run again" >&2
        exit 1
    fi
    echo "writing the synthetic tree (once): $tree"
    "$harness" tree --out "$tree" --seed "$seed" --entries "$entries" "${tree_shape[@]}"
fi

# Both sides run on one fixed processor: moving between processors made single runs vary by a third.
cpu=$(( $(nproc) - 1 ))
pin() { taskset -c "$cpu" "$@"; }

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Peak memory: one warm-up scan of home $1, then --runs pairs of the scan and `du -s` under
# /usr/bin/time -v. Sets scan_peaks, du_peaks (KiB), scan_wall, du_wall, their maxima scan_max
# and du_max, and leaves the last scan's output in $scan_out.
peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
elapsed() { awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$1"; }
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }
measure_peaks() {
    stats=$(mktemp); scan_out=$(mktemp)
    trap 'rm -f "$stats" "$scan_out"' EXIT
    "$harness" scan --home "$1" >/dev/null   # warm the caches
    scan_peaks=(); du_peaks=(); scan_wall=(); du_wall=()
    for ((i = 1; i <= runs; i++)); do
        /usr/bin/time -v -o "$stats" "$harness" scan --home "$1" >"$scan_out"
        scan_peaks+=("$(peak_kb "$stats")"); scan_wall+=("$(elapsed "$stats")")
        /usr/bin/time -v -o "$stats" du -s -B1 "$1" >/dev/null
        du_peaks+=("$(peak_kb "$stats")"); du_wall+=("$(elapsed "$stats")")
    done
    scan_max=$(max "${scan_peaks[@]}"); du_max=$(max "${du_peaks[@]}")
}

# Every deep-cleanup folder target in the scan output $1 as "proposed size<TAB>path<TAB>find's
# allocated blocks" (each inode once per target).
decode() { printf '%b' "${1//%/\\x}"; }
deep_folder_sizes() {
    local size url path
    while IFS=$'\t' read -r size url; do
        path=$(decode "${url#file://}")
        [ -d "$path" ] || continue
        printf '%s\t%s\t%s\n' "$size" "$path" \
            "$(find "$path" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%.0f", s }')"
    done < <(head -n -1 "$1" | jq -r 'select(.provider == "deepCleanup") | .targets[] | "\(.byteSize)\t\(.url)"')
}
