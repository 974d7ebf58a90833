#!/usr/bin/env bash
# Application leftovers end to end, through the harness, on a macOS-shaped fixture home:
# an applications root with two bundles, Library folders, sandbox containers, crash reports
# and receipts. A first scan sees both applications installed (the identity history learns
# them); one is then removed and a second scan must
#   1. propose the removed application's data, each target with a size equal to an
#      independent sum of allocated blocks (find's %b * 512, hard links counted once);
#   2. never propose the installed application's data;
# and a clean of every proposed item must
#   3. move exactly the proposed targets into the home's freedesktop.org Trash, nothing else;
#   4. be listed and restorable by trash-cli (`trash-list`, `trash-restore`).
#
#   bench/leftovers-end-to-end.sh [--harness PATH] [--keep]
#
# The fixture is made under ~/purlex-fixtures (or $PURLEX_FIXTURE_ROOT) and removed at the
# end unless --keep. Needs jq and trash-cli. Default harness: out/ci/bench/purlex-harness.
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
for tool in jq trash-list trash-restore; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$harness" ] || { echo "no harness at $harness (build it with the ci preset)" >&2; exit 2; }
harness=$(realpath "$harness")

fixtures="${PURLEX_FIXTURE_ROOT:-$HOME/purlex-fixtures}"
mkdir -p "$fixtures"
work=$(mktemp -d "$fixtures/leftovers-XXXXXX")
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
home="$work/home"; apps="$work/Applications"; volume="$work/volume"
mkdir -p "$home" "$apps" "$volume"
lib="$home/Library"

fill() { mkdir -p "$(dirname "$1")"; head -c "$2" /dev/urandom >"$1"; }
text() { mkdir -p "$(dirname "$1")"; printf '%s' "$2" >"$1"; }
bundle() { # folder identifier name
    text "$apps/$1/Contents/Info.plist" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>$2</string><key>CFBundleName</key><string>$3</string><key>CFBundleExecutable</key><string>$3</string></dict></plist>"
    fill "$apps/$1/Contents/MacOS/$3" 20000
}
container() { # identifier
    text "$lib/Containers/$1/.com.apple.containermanagerd.metadata.plist" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<plist version=\"1.0\"><dict><key>MCMMetadataIdentifier</key><string>$1</string></dict></plist>"
    fill "$lib/Containers/$1/Data/Library/Caches/blob.bin" 70000
    fill "$lib/Containers/$1/Data/Library/Caches/small/a" 100
}
data() { # identifier name: the Library folders an application fills
    fill "$lib/Caches/$1/blobs/00/1f3a" 123457
    fill "$lib/Caches/$1/fsCachedData/0A1B" 4097
    fill "$lib/Caches/$1/fsCachedData/0A1C" 1
    ln "$lib/Caches/$1/fsCachedData/0A1B" "$lib/Caches/$1/fsCachedData/hardlink"
    truncate -s 5M "$lib/Caches/$1/sparse.bin"
    fill "$lib/Saved Application State/$1.savedState/windows.plist" 3000
    fill "$lib/HTTPStorages/$1/cookies.binarycookies" 32768
    # A database inside makes the whole folder user content: never proposed.
    fill "$lib/WebKit/$1/WebsiteData/LocalStorage/x.sqlite" 9000
    text "$lib/Preferences/$1.plist" "<plist version=\"1.0\"><dict/></plist>"
    fill "$lib/Application Support/$1/settings.json" 500
    container "$1"
    text "$lib/Application Support/CrashReporter/$2_0123ABCD-0123-4567-89AB-0123456789AB.plist" "<plist version=\"1.0\"><dict/></plist>"
    fill "$lib/Logs/DiagnosticReports/$2-2026-12-01-101010.ips" 2000
    text "$lib/Receipts/$1.pkg.plist" "<plist version=\"1.0\"><dict/></plist>"
}

bundle "Kept Editor.app" com.example.kept "Kept Editor"
bundle "Gone Studio.app" com.example.gone "Gone Studio"
data com.example.kept "Kept Editor"
data com.example.gone "Gone Studio"
fill "$home/Documents/report.txt" 1000

# An empty temporary folder of the fixture's own, so the machine's /tmp and /var/tmp stay out.
mkdir -p "$work/tmp"
inventory=(--applications-root "$apps" --volume "$volume" --temporary-root "$work/tmp")
failures=0
check() { # condition-result label
    if [ "$1" -eq 0 ]; then echo "PASS: $2"; else echo "FAIL: $2"; failures=$((failures + 1)); fi
}
allocated() { find "$1" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%.0f", s }'; }
decode() { local p="${1#file://}"; printf '%b' "${p//%/\\x}"; }

# Scan 1: both installed. Nothing of theirs may be proposed; the history learns them.
"$harness" scan --home "$home" "${inventory[@]}" >"$work/scan1.jsonl"
n=$(jq -s '[.[] | select(.provider == "applications")] | length' "$work/scan1.jsonl")
check "$([ "$n" -eq 0 ]; echo $?)" "scan with both applications installed proposes no leftovers ($n)"

# The removed application goes to nowhere (not the Trash: a bundle in the Trash protects its data).
rm -rf "$apps/Gone Studio.app"
start=$(date +%s%N)
"$harness" scan --home "$home" "${inventory[@]}" >"$work/scan2.jsonl"
end=$(date +%s%N)
echo "second scan: $(( (end - start) / 1000000 )) ms"
jq -r 'select(.provider == "applications") | .targets[] | "\(.byteSize)\t\(.url)"' "$work/scan2.jsonl" >"$work/targets.tsv"
jq -r 'select(.provider == "applications") | "candidate: \(.displayName) (\(.applicationResidueEvidence.disposition), \(.applicationResidueEvidence.evidenceSummary), \(.byteSize) bytes, \(.targets | length) targets)"' "$work/scan2.jsonl"
count=$(wc -l <"$work/targets.tsv")
check "$([ "$count" -gt 0 ]; echo $?)" "the removed application's data is proposed ($count targets)"

printf '%-80s %10s %10s\n' "target" "proposed" "find"
: >"$work/proposed.txt"
while IFS=$'\t' read -r size url; do
    path=$(decode "$url")
    echo "$path" >>"$work/proposed.txt"
    independent=$(allocated "$path")
    printf '%-80s %10s %10s\n' "${path#"$home"/}" "$size" "$independent"
    check "$([ "$size" = "$independent" ]; echo $?)" "size of ${path#"$home"/} equals the allocated-block sum"
    case "$path" in *com.example.gone*) r=0 ;; *) r=1 ;; esac
    check "$r" "${path#"$home"/} belongs to the removed application"
done <"$work/targets.tsv"
for expected in "Library/Caches/com.example.gone" "Library/Saved Application State/com.example.gone.savedState" \
                "Library/Containers/com.example.gone/Data/Library/Caches"; do
    r=1; grep -qxF "$home/$expected" "$work/proposed.txt" && r=0
    check "$r" "$expected is proposed"
done
r=0; grep -q "/Library/WebKit/" "$work/proposed.txt" && r=1
check "$r" "the folder holding a database (Library/WebKit/com.example.gone) is not proposed"
# HTTPStorages has no known disposition: the scan leaves it alone.
r=0; grep -q "/Library/HTTPStorages/" "$work/proposed.txt" && r=1
check "$r" "Library/HTTPStorages/com.example.gone (unknown disposition) is not proposed"
kept=$(grep -c "com.example.kept" "$work/proposed.txt" || true)
check "$([ "$kept" -eq 0 ]; echo $?)" "nothing of the installed application is proposed ($kept)"

# What exists before the clean, apart from the proposed targets, must still exist after it.
find "$home" -path "$home/.local" -prune -o -print | sort >"$work/before.txt"
grep -vxFf "$work/proposed.txt" "$work/before.txt" | while read -r p; do
    keep_it=1
    while read -r q; do case "$p" in "$q"/*) keep_it=0 ;; esac; done <"$work/proposed.txt"
    [ "$keep_it" -eq 1 ] && echo "$p"
done >"$work/must-stay.txt" || true

# Clean every proposed leftover candidate; configuration data goes only when the user picks it
# individually, which is what this plan says.
jq -c 'select(has("summary") | not) | if .provider == "applications" then .isSelected = true
    | (if .applicationResidueEvidence.disposition == "configuration" then .configurationSelectedByUser = true else . end)
    else . end' \
    "$work/scan2.jsonl" >"$work/plan.jsonl"
"$harness" clean --home "$home" "${inventory[@]}" --candidates "$work/plan.jsonl" >"$work/clean.json"
moved=$(jq '[.. | objects | select(has("outcome")) | select(.outcome == "movedToTrash")] | length' "$work/clean.json")
notmoved=$(jq '[.. | objects | select(has("outcome")) | select(.outcome != "movedToTrash")] | length' "$work/clean.json")
check "$([ "$moved" -gt 0 ] && [ "$notmoved" -eq 0 ]; echo $?)" "clean: $moved candidates moved to the Trash, $notmoved otherwise"
gone=0
while read -r p; do [ -e "$p" ] && { echo "  still in place: $p"; gone=1; }; done <"$work/proposed.txt"
check "$gone" "every proposed target left its place"
missing=0
while read -r p; do [ -e "$p" ] || [ -L "$p" ] || { echo "  lost: $p"; missing=1; }; done <"$work/must-stay.txt"
check "$missing" "everything not proposed is still in place ($(wc -l <"$work/must-stay.txt") paths)"
infos=$(find "$home/.local/share/Trash/info" -name '*.trashinfo' 2>/dev/null | wc -l)
check "$([ "$infos" -eq "$count" ]; echo $?)" "the Trash holds exactly the $count proposed targets ($infos)"

# The desktop's tools see the home's Trash and bring everything back.
export XDG_DATA_HOME="$home/.local/share"
listed=$(HOME="$home" trash-list | grep -c "$home/" || true)
check "$([ "$listed" -eq "$count" ]; echo $?)" "trash-list shows the $count moved targets ($listed)"
while IFS=$'\t' read -r size url; do
    path=$(decode "$url")
    (cd "$(dirname "$path")" && echo 0 | HOME="$home" trash-restore "$path" >/dev/null)
    after=$( [ -e "$path" ] && allocated "$path" || echo missing)
    check "$([ "$after" = "$size" ]; echo $?)" "trash-restore brought back ${path#"$home"/} ($after bytes)"
done <"$work/targets.tsv"

if [ "$failures" -eq 0 ]; then echo "PASS: all checks"; else echo "FAIL: $failures checks failed"; exit 1; fi
