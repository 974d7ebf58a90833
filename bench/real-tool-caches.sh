#!/usr/bin/env bash
# Real tools, real layouts: fills a fixture home with an npm cache made by npm itself
# (`npm cache add`, needs the npm registry), pnpm's caches made by `pnpm install` and
# `pnpm dlx`, the package runner's folder made by `npx`, Go's build cache made by `go build`,
# a pip cache and a Cargo registry laid out as those tools write them (the .crate is made by
# `cargo package`), then checks that
#   1. the scan proposes each cache with a size equal to an independent sum of allocated blocks;
#   2. a clean of those candidates moves every one into the home's freedesktop.org Trash;
#   3. the desktop's own tools list them (`trash-list`) and bring the package managers' and Go's caches
#      back (`trash-restore`) with the very contents they had (a digest of the whole tree).
#
#   bench/real-tool-caches.sh [--harness PATH] [--keep]
#
# The fixture home is made under ~/purlex-fixtures (or $PURLEX_FIXTURE_ROOT) and removed at
# the end unless --keep. Needs npm, cargo, jq and trash-cli; Go (Debian's golang-go) is
# installed for the run when the machine has none and this runs as root.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
harness=""; keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --harness) harness="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
if ! command -v go >/dev/null && [ "$(id -u)" -eq 0 ]; then
    apt-get install -y golang-go >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y golang-go >/dev/null 2>&1; }
fi
for tool in npm cargo go jq trash-list trash-restore; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
if [ -z "$harness" ]; then
    cmake -S . -B out/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build out/bench --target purlex-harness >/dev/null
    harness=out/bench/bench/purlex-harness
fi
harness=$(realpath "$harness")

fixtures="${PURLEX_FIXTURE_ROOT:-$HOME/purlex-fixtures}"
mkdir -p "$fixtures"
work=$(mktemp -d "$fixtures/real-tools-XXXXXX")
[ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home"

# npm, by npm: the content-addressed cache under ~/.npm/_cacache.
HOME="$home" npm_config_cache="$home/.npm" npm_config_update_notifier=false \
    npm cache add lodash@4.17.21 typescript@5.3.3 >/dev/null 2>&1

# pnpm, by pnpm (installed for this run into the fixture when the machine has none): its
# metadata cache in the Linux place, ~/.cache/pnpm, must be proposed; its package store,
# ~/.local/share/pnpm/store, which installed projects link into, must not.
pnpm=$(command -v pnpm || true)
if [ -z "$pnpm" ]; then
    npm install --prefix "$work/tools" --no-audit --no-fund pnpm@9 >/dev/null 2>&1
    pnpm="$work/tools/node_modules/.bin/pnpm"
fi
mkdir -p "$work/project"
printf '{"name":"demo","version":"1.0.0","dependencies":{"lodash":"4.17.21","typescript":"5.3.3"}}' >"$work/project/package.json"
(cd "$work/project" && env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    HOME="$home" npm_config_update_notifier=false "$pnpm" install --reporter=silent >/dev/null 2>&1)
# A dlx run leaves the packages it ran, READMEs and all, under ~/.cache/pnpm/dlx: the cache
# is still proposed whole.
(cd "$work/project" && env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    HOME="$home" npm_config_update_notifier=false "$pnpm" dlx cowsay@1.6.0 hello >/dev/null 2>&1)
[ -n "$(find "$home/.cache/pnpm/dlx" -name 'README*' -print -quit)" ] || { echo "pnpm dlx left no package tree" >&2; exit 1; }

# Go, by go build (no module proxy: the module needs nothing from outside): ~/.cache/go-build
# with the README and trim.txt Go writes at its top.
mkdir -p "$work/goproject"
printf 'module example.com/hello\n\ngo 1.19\n' >"$work/goproject/go.mod"
# net/http brings enough of the standard library to pass the scan's 1 MB floor.
printf 'package main\n\nimport (\n\t"fmt"\n\t"net/http"\n)\n\nfunc main() { fmt.Println(http.StatusOK) }\n' >"$work/goproject/main.go"
(cd "$work/goproject" && env -u XDG_CACHE_HOME -u GOCACHE -u GOPATH -u GOFLAGS HOME="$home" GOPROXY=off GOTOOLCHAIN=local \
    go build -o "$work/hello" .)
[ -f "$home/.cache/go-build/trim.txt" ] || { echo "go build left no trim.txt" >&2; exit 1; }

# npx, by npx: the package runner's own folder, ~/.npm/_npx.
HOME="$home" npm_config_cache="$home/.npm" npm_config_update_notifier=false \
    npx --yes -p typescript@5.3.3 tsc --version >/dev/null 2>&1

# pip, as pip 23+ lays out its HTTP cache and its built wheels.
fill() { head -c "$2" /dev/urandom >"$1"; }
pip="$home/.cache/pip"
mkdir -p "$pip/http-v2/3/f/0/1/c" "$pip/wheels/8a/1f/2c/5e9d0c4b"
fill "$pip/http-v2/3/f/0/1/c/3f01c7d2e8b94a6f0e1d2c3b4a5968778695a4b3c2d1e0f9a8b7c6d5.body" 900000
printf '{"vary":{},"status":200}' >"$pip/http-v2/3/f/0/1/c/3f01c7d2e8b94a6f0e1d2c3b4a5968778695a4b3c2d1e0f9a8b7c6d5"
fill "$pip/wheels/8a/1f/2c/5e9d0c4b/demo-1.0-py3-none-any.whl" 400000
printf '{"selfcheck":{}}' >"$pip/selfcheck.json"

# Cargo: a real .crate made by `cargo package`, placed where the registry keeps downloads,
# with its unpacked source and an index cache beside it.
registry="index.crates.io-6f17d22bba15001f"
crate="$work/demo-crate"
mkdir -p "$crate/src"
printf '[package]\nname = "purlexdemo"\nversion = "0.1.0"\nedition = "2021"\nlicense = "MIT"\ndescription = "demo"\n' >"$crate/Cargo.toml"
fill "$crate/src/data.bin" 1200000
printf 'pub const DATA: &[u8] = include_bytes!("data.bin");\n' >"$crate/src/lib.rs"
(cd "$crate" && CARGO_HOME="$work/cargo-tool-home" cargo package --offline --no-verify --allow-dirty -q)
mkdir -p "$home/.cargo/registry/cache/$registry" "$home/.cargo/registry/src/$registry" "$home/.cargo/registry/index/$registry/.cache/pu/rl"
cp "$crate/target/package/purlexdemo-0.1.0.crate" "$home/.cargo/registry/cache/$registry/"
tar -xzf "$crate/target/package/purlexdemo-0.1.0.crate" -C "$home/.cargo/registry/src/$registry"
fill "$home/.cargo/registry/index/$registry/.cache/pu/rl/purlexdemo" 1100000

expected=(".npm/_cacache" ".npm/_npx" ".cache/pnpm" ".cache/go-build" ".cache/pip" ".cargo/registry/cache" ".cargo/registry/index" ".cargo/registry/src")
"$harness" scan --home "$home" >"$work/scan.jsonl"

decode() { printf '%b' "${1//%/\\x}"; }
failures=0
echo "cache                         proposed bytes   find bytes"
for relative in "${expected[@]}"; do
    path="$home/$relative"
    proposed=$(jq -r --arg url "file://$path" 'select(.url == $url) | .byteSize' "$work/scan.jsonl")
    independent=$(find "$path" ! -type d -printf '%D:%i\t%b\n' | awk -F'\t' '!seen[$1]++ { s += $2 * 512 } END { printf "%.0f", s }')
    printf '%-28s %15s %12s\n' "$relative" "${proposed:-none}" "$independent"
    if [ "$proposed" != "$independent" ]; then
        echo "FAIL: $relative proposed ${proposed:-nothing}, find counts $independent" >&2
        failures=$((failures + 1))
    fi
done

store=$(jq -r --arg home "file://$home/.local/share/pnpm" 'select((.url // "") | startswith($home)) | .url' "$work/scan.jsonl")
echo "pnpm store: $(du -sk "$home/.local/share/pnpm/store" | cut -f1) KiB on disk, proposed: ${store:-nothing}"
[ -z "$store" ] || { echo "FAIL: the pnpm store is proposed" >&2; failures=$((failures + 1)); }

# What each cache holds, as one digest: every item's path and type, a link's target, a file's
# contents.
tree_digest() {
    (cd "$1" && {
        find . ! -type f -printf '%p\t%y\t%l\n' | sort
        find . -type f -print0 | sort -z | xargs -0r sha256sum
    }) | sha256sum | cut -d' ' -f1
}
declare -A digests
for relative in "${expected[@]}"; do digests[$relative]=$(tree_digest "$home/$relative"); done

# Select exactly those candidates and clean.
jq -c --arg home "file://$home/" '
    if has("summary") then . else
    .isSelected = ((.url // "") | (. == ($home + ".npm/_cacache") or . == ($home + ".npm/_npx")
        or . == ($home + ".cache/pnpm") or . == ($home + ".cache/go-build") or . == ($home + ".cache/pip")
        or startswith($home + ".cargo/registry/"))) end' "$work/scan.jsonl" | grep -v '"summary"' >"$work/plan.jsonl"
"$harness" clean --home "$home" --candidates "$work/plan.jsonl" >"$work/clean.json"
moved=$(jq '[.. | objects | select(has("outcome")) | select(.outcome == "movedToTrash")] | length' "$work/clean.json")
echo "clean: $moved candidates moved to the Trash"
for relative in "${expected[@]}"; do
    if [ -e "$home/$relative" ]; then
        echo "FAIL: $relative is still in place after the clean" >&2
        failures=$((failures + 1))
    fi
done

# The desktop's tools see the home's Trash through XDG_DATA_HOME.
export XDG_DATA_HOME="$home/.local/share"
listed=$(HOME="$home" trash-list | grep -c "$home/" || true)
echo "trash-list: $listed items from this home"
[ "$listed" -ge "${#expected[@]}" ] || { echo "FAIL: trash-list shows $listed items" >&2; failures=$((failures + 1)); }
# The package managers' and Go's caches come back whole, each by its own path.
for relative in ".npm/_cacache" ".npm/_npx" ".cache/pnpm" ".cache/go-build"; do
    (cd "$(dirname "$home/$relative")" && echo 0 | HOME="$home" trash-restore "$home/$relative" >/dev/null)
    after=$( [ -d "$home/$relative" ] && tree_digest "$home/$relative" || echo missing)
    echo "trash-restore: $relative back, contents ${after:0:16} (before the clean ${digests[$relative]:0:16})"
    [ "$after" = "${digests[$relative]}" ] || { echo "FAIL: restored $relative differs" >&2; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "OK" || { echo "$failures failures" >&2; exit 1; }
