# Shared by the benchmark scripts (sourced, not run): options, the harness, the synthetic tree
# and the timing helpers.
#
# Options: --harness PATH --entries N --seed N --runs N --dir DIR. Without --harness it builds
# purlex-harness (Release) in out/bench. The tree is written once to DIR/home-s<seed>-n<entries>
# (DIR defaults to $PURLEX_BENCH_DIR, else ~/purlex-bench) and reused while its completion
# marker is there.
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

harness=""
entries=500000
seed=1
runs=9
base="${PURLEX_BENCH_DIR:-$HOME/purlex-bench}"
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --entries) entries="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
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

tree="$base/home-s$seed-n$entries"
if [ ! -f "$tree/.purlex-tree" ]; then
    if [ -e "$tree" ]; then
        echo "$tree exists but was not finished; remove it and run again" >&2
        exit 1
    fi
    echo "writing the synthetic tree (once): $tree"
    "$harness" tree --out "$tree" --seed "$seed" --entries "$entries"
fi

# Both sides run on one fixed processor: moving between processors made single runs vary by a third.
cpu=$(( $(nproc) - 1 ))
pin() { taskset -c "$cpu" "$@"; }

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
