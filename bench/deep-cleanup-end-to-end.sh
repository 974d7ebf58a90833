#!/usr/bin/env bash
# Temporary files and updater payloads end to end, through the harness, on a fixture home
# and a fixture temporary folder (given with --temporary-root, so the machine's stay out):
#   1. with --boot-time between two files' creation, a file changed before the boot is
#      proposed; one written after it is not, though its modification time says 1985;
#      nothing in the temporary folder's own Trash (.Trash-$uid) is proposed;
#   2. a "-updater", a ".ShipIt" and a Sparkle payload are proposed, each at a size equal to
#      an independent sum of allocated blocks;
#   3. `clean`, a separate harness run, moves exactly the proposed files into the home's
#      freedesktop.org Trash: the whole fixture (home and temporary folder, the home's Trash
#      aside) is compared before and after, and only the proposed paths differ;
#      `trash-restore` brings each payload back, byte for byte.
#
#   bench/deep-cleanup-end-to-end.sh [--harness PATH] [--keep]
#
# The fixture is made under ~/purlex-fixtures (or $PURLEX_FIXTURE_ROOT) and removed at the
# end unless --keep. Needs jq, openssl and trash-cli. Default harness: out/ci/bench/purlex-harness.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
harness="out/ci/bench/purlex-harness"; keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
for tool in jq openssl trash-list trash-restore; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$harness" ] || { echo "no harness at $harness (build it with the ci preset)" >&2; exit 2; }
harness=$(realpath "$harness")

fixtures="${PURLEX_FIXTURE_ROOT:-$HOME/purlex-fixtures}"
mkdir -p "$fixtures"
work=$(mktemp -d "$fixtures/deep-cleanup-XXXXXX")
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
home="$work/home"; tmp="$work/tmp"
mkdir -p "$home" "$tmp"
caches="$home/Library/Caches"
uid=$(id -u)

failures=0
check() { # condition-result label
    if [ "$1" -eq 0 ]; then echo "PASS: $2"; else echo "FAIL: $2"; failures=$((failures + 1)); fi
}
fill() { mkdir -p "$(dirname "$1")"; head -c "$2" /dev/urandom >"$1"; }
allocated() { find "$1" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%.0f", s }'; }
decode() { local p="${1#file://}"; printf '%b' "${p//%/\\x}"; }
# Every item of the fixture with its type; for anything but a folder its size, modification
# time and content (a link's target, a file's digest). Folders list only their names: taking an
# item out changes its folder's time. The home's Trash, which the clean fills, is left out.
snapshot() {
    {
        find "$home" "$tmp" -path "$home/.local" -prune -o -type d -printf '%p\td\n'
        find "$home" "$tmp" -path "$home/.local" -prune -o ! -type d ! -type f -printf '%p\t%y\t%s\t%T@\t%l\n'
        find "$home" "$tmp" -path "$home/.local" -prune -o -type f -printf '%p\t%s\t%T@\n' \
            | while IFS=$'\t' read -r p size time; do
                printf '%s\tf\t%s\t%s\t%s\n' "$p" "$size" "$time" "$(sha256sum <"$p" | cut -d' ' -f1)"
            done
    } | sort
}

# Temporary files: one changed before the "boot", one unpacked after it with an old date, and
# the temporary folder's own Trash holding an old file.
fill "$tmp/before-boot.log" 300000
touch -d '2001-01-02 00:00:00' "$tmp/before-boot.log"
fill "$tmp/.Trash-$uid/files/cleaned-earlier.log" 200000
touch -d '2001-01-02 00:00:00' "$tmp/.Trash-$uid/files/cleaned-earlier.log"
mkdir -p "$tmp/.Trash-$uid/info"
printf '[Trash Info]\nPath=cleaned-earlier.log\nDeletionDate=2026-01-01T00:00:00\n' >"$tmp/.Trash-$uid/info/cleaned-earlier.log.trashinfo"
touch -d '2001-01-02 00:00:00' "$tmp/.Trash-$uid/info/cleaned-earlier.log.trashinfo"
sleep 1.1
boot=$(date +%s.%N)
sleep 1.1
fill "$tmp/unpacked/package/index.js" 400000
touch -d '1985-10-26 01:21:00' "$tmp/unpacked/package/index.js"

# Updater payloads in the three layouts.
updater="$caches/com.example.editor-updater"
fill "$updater/pending/Editor-2.0.zip" 2100000
digest=$(openssl dgst -sha512 -binary "$updater/pending/Editor-2.0.zip" | base64 -w0)
printf '{"fileName":"Editor-2.0.zip","sha512":"%s","version":"2.0"}' "$digest" >"$updater/pending/update-info.json"
fill "$caches/com.example.viewer.ShipIt/update.Ab12Cd/update.zip" 2200000
fill "$caches/com.example.player/org.sparkle-project.Sparkle/PersistentDownloads/3f9a/Player/Player-5.1.zip" 2300000
payloads=("$updater/pending/Editor-2.0.zip" "$caches/com.example.viewer.ShipIt/update.Ab12Cd/update.zip"
          "$caches/com.example.player/org.sparkle-project.Sparkle/PersistentDownloads/3f9a/Player/Player-5.1.zip")

inventory=(--temporary-root "$tmp" --boot-time "$boot")
"$harness" scan --home "$home" "${inventory[@]}" >"$work/scan.jsonl"

jq -r 'select(.source.key == "source.temporaryFiles") | .targets[].url' "$work/scan.jsonl" >"$work/temporary.txt"
r=1; grep -q "before-boot.log" "$work/temporary.txt" && r=0
check "$r" "a file changed before the boot is proposed"
r=0; grep -q "index.js" "$work/temporary.txt" && r=1
check "$r" "a file written after the boot with a 1985 modification time is not proposed"
r=0; grep -q "/.Trash-$uid/" "$work/temporary.txt" && r=1
check "$r" "nothing in the temporary folder's .Trash-$uid is proposed"
check "$([ "$(wc -l <"$work/temporary.txt")" -eq 1 ]; echo $?)" "the temporary row lists exactly one file"

jq -r 'select(.source.key == "source.updaterCache") | .targets[] | "\(.byteSize)\t\(.url)"' "$work/scan.jsonl" >"$work/payloads.tsv"
printf '%-100s %10s %10s\n' "payload" "proposed" "find"
: >"$work/proposed.txt"
while IFS=$'\t' read -r size url; do
    path=$(decode "$url")
    echo "$path" >>"$work/proposed.txt"
    independent=$(allocated "$path")
    printf '%-100s %10s %10s\n' "${path#"$home"/}" "$size" "$independent"
    check "$([ "$size" = "$independent" ]; echo $?)" "size of ${path##*/} equals the allocated-block sum"
done <"$work/payloads.tsv"
for p in "${payloads[@]}"; do
    r=1; grep -qxF "$p" "$work/proposed.txt" && r=0
    check "$r" "${p#"$caches"/} is proposed"
done

# A separate harness run cleans the updater rows and the temporary row.
jq -c 'select(has("summary") | not)
    | if .source.key == "source.updaterCache" or .source.key == "source.temporaryFiles" then .isSelected = true else .isSelected = false end' \
    "$work/scan.jsonl" >"$work/plan.jsonl"
# The paths the plan selects: those, and nothing else, may change.
jq -r 'select(.isSelected) | .targets[].url' "$work/plan.jsonl" | while read -r url; do decode "$url"; echo; done \
    | sort -u >"$work/selected.txt"
snapshot >"$work/before.txt"
"$harness" clean --home "$home" "${inventory[@]}" --candidates "$work/plan.jsonl" >"$work/clean.json"
snapshot >"$work/after.txt"
# Before, less the selected paths and what lies under them, must be exactly after.
awk -F'\t' 'NR == FNR { gone[$0] = 1; next }
    { p = $1; while (p != "") { if (p in gone) next; sub(/\/[^\/]*$/, "", p) } print }' \
    "$work/selected.txt" "$work/before.txt" >"$work/expected-after.txt"
changed=$(diff "$work/expected-after.txt" "$work/after.txt" | grep -c '^[<>]' || true)
diff "$work/expected-after.txt" "$work/after.txt" | sed -n '1,20p'
check "$([ "$changed" -eq 0 ]; echo $?)" "only the $(wc -l <"$work/selected.txt") selected paths changed in the tree ($(wc -l <"$work/before.txt") entries before, $changed differences)"
jq -r '.. | objects | select(has("outcome")) | "  \(.displayName): \(.outcome) \(.outcomeMessage // "" | tostring)"' "$work/clean.json"
notmoved=$(jq '[.. | objects | select(has("outcome")) | select(.outcome != "movedToTrash")] | length' "$work/clean.json")
check "$([ "$notmoved" -eq 0 ]; echo $?)" "clean: every selected row moved to the Trash ($notmoved otherwise)"
for p in "${payloads[@]}" "$tmp/before-boot.log"; do
    check "$([ ! -e "$p" ]; echo $?)" "${p##*/} left its place"
done
check "$([ -e "$tmp/unpacked/package/index.js" ]; echo $?)" "the file written after the boot is still in place"
check "$([ -e "$tmp/.Trash-$uid/files/cleaned-earlier.log" ]; echo $?)" "the temporary folder's Trash is untouched"

export XDG_DATA_HOME="$home/.local/share"
for p in "${payloads[@]}"; do
    size=$(jq -r --arg url "file://$p" 'select(.source.key == "source.updaterCache") | .targets[] | select(.url == $url) | .byteSize' "$work/scan.jsonl")
    mkdir -p "$(dirname "$p")"
    (cd "$(dirname "$p")" && echo 0 | HOME="$home" trash-restore "$p" >/dev/null)
    after=$( [ -e "$p" ] && allocated "$p" || echo missing)
    check "$([ "$after" = "$size" ]; echo $?)" "trash-restore brought back ${p##*/} ($after bytes)"
    was=$(awk -F'\t' -v p="$p" '$1 == p && $2 == "f" { print $5 }' "$work/before.txt")
    now=$( [ -f "$p" ] && sha256sum <"$p" | cut -d' ' -f1 || echo missing)
    check "$([ -n "$was" ] && [ "$now" = "$was" ]; echo $?)" "${p##*/} came back with the same content"
done

if [ "$failures" -eq 0 ]; then echo "PASS: all checks"; else echo "FAIL: $failures checks failed"; exit 1; fi
