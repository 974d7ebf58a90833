# Shared by walk-vs-du.sh and walk-cold.sh (sourced after bench-common.sh): the commands that
# are timed side by side on the synthetic tree, and one timed run of each with its peak memory.
#
# Each tool is a name and a command line. "walker" is the engine's walker as the kernel allows it
# (io_uring where a ring can be set up), "walker-plain" the same walker forced to the plain
# loop, "du" is `du -s`, and gdu and ncdu (the disk-usage tools of Debian, for reference)
# run without their interfaces when installed.
tool_names=(walker walker-plain du)
declare -A tool_cmd=(
    [walker]="$harness walk $tree"
    [walker-plain]="env PURLEX_PLAIN_WALK=1 $harness walk $tree"
    [du]="du -s -B1 $tree"
)
if command -v gdu >/dev/null; then
    tool_names+=(gdu)
    tool_cmd[gdu]="gdu -n -p -s --no-prefix $tree"
fi
if command -v ncdu >/dev/null; then
    tool_names+=(ncdu)
    tool_cmd[ncdu]="ncdu -0 -x -o /dev/null $tree"
fi

declare -A tool_times=()
declare -A tool_memory=()
mem_file=$(mktemp)
trap 'rm -f "$mem_file"' EXIT

# run_tool NAME [pin]: one timed run; keeps the wall time and the peak resident size (KB).
run_tool() {
    local name=$1 prefix=()
    [ "${2:-}" = pin ] && prefix=(taskset -c "$cpu")
    local t0=$EPOCHREALTIME
    # shellcheck disable=SC2086
    "${prefix[@]}" /usr/bin/time -f %M -o "$mem_file" ${tool_cmd[$name]} >/dev/null
    tool_times[$name]+="$(seconds "$t0" "$EPOCHREALTIME") "
    local kb
    kb=$(tail -n 1 "$mem_file")
    if [ -z "${tool_memory[$name]:-}" ] || [ "$kb" -gt "${tool_memory[$name]}" ]; then
        tool_memory[$name]=$kb
    fi
}

# run_round ROUND [pin] [before-each-command]: every tool once, the order turned by one each
# round, so that no tool always runs first or right after the same neighbour.
run_round() {
    local round=$1 mode=${2:-} before=${3:-}
    local n=${#tool_names[@]}
    for ((k = 0; k < n; k++)); do
        local name=${tool_names[$(((k + round) % n))]}
        [ -n "$before" ] && $before
        run_tool "$name" "$mode"
    done
}

# report TITLE: median per tool, its ratio to du, the median of the per-round ratios, memory.
report() {
    echo "$1"
    local du_median
    # shellcheck disable=SC2086
    du_median=$(median ${tool_times[du]})
    read -r -a du_runs <<<"${tool_times[du]}"
    for name in "${tool_names[@]}"; do
        local times median_s ratio pairs=()
        read -r -a times <<<"${tool_times[$name]}"
        median_s=$(median "${times[@]}")
        ratio=$(awk -v w="$median_s" -v d="$du_median" 'BEGIN { printf "%.3f", w / d }')
        for ((i = 0; i < ${#times[@]}; i++)); do
            pairs+=("$(awk -v w="${times[i]}" -v d="${du_runs[i]}" 'BEGIN { printf "%.3f", w / d }')")
        done
        printf '  %-13s median %7.3f s  ratio to du %s (paired %s)  peak %6.1f MB  [%s]\n' \
            "$name" "$median_s" "$ratio" "$(median "${pairs[@]}")" \
            "$(awk -v k="${tool_memory[$name]}" 'BEGIN { printf "%.1f", k / 1024 }')" "${times[*]}"
    done
}
