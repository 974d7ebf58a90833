#!/usr/bin/env bash
# The review's height with the real program under Xvfb, openbox and trayer, as a user meets it:
# a home of 13 review rows (5 npm projects, a Cargo target, pip, npm and Go caches, 3 large
# files in Downloads) and two more projects whose folder names are not UTF-8 (p\xff, p\xfe),
# one literally named p\xff and one holding a zero-width joiner. After each step (the scan's
# end, a row opened, closed, the panel closed and opened again, the other language, the dark
# theme) it takes a screenshot and prints the panel's height. Needs what look-under-xvfb.sh
# needs.
#
#   tests/App/look-review-height.sh [path/to/purlex] [output folder]
#   PURLEX_LOOK_SCREEN=1280x1024 PURLEX_LOOK_LANGUAGE=simplifiedChinese ...
set -euo pipefail
cd "$(dirname "$0")/../.."
program=${1:-out/ci/src/App/purlex}
out=${2:-out/look-review-height}
mkdir -p "$out"
out=$(cd "$out" && pwd)
screen=${PURLEX_LOOK_SCREEN:-1280x800}

display=:${PURLEX_LOOK_DISPLAY:-96}
export DISPLAY=$display
export XDG_CONFIG_HOME=$out/config XDG_RUNTIME_DIR=$out/runtime HOME=$out/home
rm -rf "$HOME" "$XDG_CONFIG_HOME"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Purlex" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
{ echo "[General]"; echo "Purlex.appLanguage=${PURLEX_LOOK_LANGUAGE:-english}"; } >"$XDG_CONFIG_HOME/Purlex/Purlex.conf"
# Space is reserved, not written: each item is over the floor its kind must reach.
python3 - "$HOME" <<'EOF'
import os, sys
home = sys.argv[1].encode()
def allocate(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.posix_fallocate(fd, 0, size)
    os.close(fd)
def npm_project(name):
    root = home + b"/Documents/" + name
    os.makedirs(root, exist_ok=True)
    open(root + b"/package.json", "w").write("{}")
    allocate(root + b"/node_modules/m/index.js", 3_000_000)
for name in [b"shop", b"blog", b"admin", b"docs-site", b"api-client"]:
    npm_project(name)
# Folder names that read alike unless spelled out.
for name in [b"p\xff", b"p\xfe", b"p\\xff", b"p\xe2\x80\x8dq", b"pq"]:
    npm_project(name)
rust = home + b"/Documents/engine"
os.makedirs(rust, exist_ok=True)
open(rust + b"/Cargo.toml", "w").write('[package]\nname = "engine"\nversion = "0.1.0"\n')
allocate(rust + b"/target/debug/engine", 40_000_000)
allocate(home + b"/.cache/pip/http/a/b", 60_000_000)
allocate(home + b"/.npm/_cacache/content-v2/x", 60_000_000)
allocate(home + b"/go/pkg/mod/cache/download/x.zip", 60_000_000)
for name in [b"ubuntu.iso", b"backup.tar", b"film.mkv"]:
    allocate(home + b"/Downloads/" + name, 700_000_000)
EOF
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LANG=${LANG:-C.UTF-8}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb "$display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
openbox >/dev/null 2>&1 & pids+=($!)
sleep 0.5
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
       --transparent false --tint 0x303030 --expand true >/dev/null 2>&1 & pids+=($!)
sleep 1

shot() { import -window root "$out/$1.png"; }
source tests/App/look-helpers.sh
# The height once it has stood still for a moment (the sizing passes run on later turns).
settled_height() {
    local a b; a=$(panel_height "$(panel_window)")
    for _ in $(seq 20); do sleep 0.3; b=$(panel_height "$(panel_window)"); [ "$a" = "$b" ] && break; a=$b; done
    echo "$b"
}
step() { sleep 0.3; local h; h=$(settled_height); shot "$1"; echo "$1: panel $h px"; }
toggle_panel() { xdotool mousemove "$icon_x" "$icon_y" click 1; }

"$program" >"$out/program.log" 2>&1 & pids+=($!)
icon=""
for _ in $(seq 2000); do icon=$(icon_window || true); [ -n "$icon" ] && break; sleep 0.01; done
[ -n "$icon" ] || { echo "no tray icon appeared"; cat "$out/program.log"; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$((X + WIDTH / 2)); icon_y=$((Y + HEIGHT / 2))

toggle_panel; wait_for '[ -n "$(panel_window)" ]'; sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$(panel_window)")"
xdotool mousemove $((X + 180)) $((Y + 110)) click 1
# The review is up once the move button can be seen: the panel stands still and is taller.
wait_for '[ "$(settled_height)" -gt 300 ]' 120
step 01-review
# A row of the list just above the actions: its name opens its details.
row_click() {
    eval "$(xdotool getwindowgeometry --shell "$(panel_window)")"
    xdotool mousemove $((X + 120)) $((Y + HEIGHT - ${PURLEX_LOOK_ROW_OFFSET:-100})) click 1
    xdotool mousemove "$icon_x" "$icon_y"
}
row_click; step 02-row-opened
row_click; step 03-row-closed
toggle_panel; wait_for '[ -z "$(panel_window)" ]' 10
# A second click within the double-click interval reaches the program as a double click, which
# is not a toggle: wait past it, as a user's second click would.
sleep 0.6
toggle_panel; wait_for '[ -n "$(panel_window)" ]' 10
step 04-reopened
# The other language (the language menu's second entry), then the dark theme.
open_menu
if [ "${PURLEX_LOOK_LANGUAGE:-english}" = english ]; then xdotool key Down Down Right; sleep 0.4; xdotool key Down Return
else xdotool key Down Down Right; sleep 0.4; xdotool key Down Down Return; fi
wait_for "[ \$(window_count) -eq 2 ]" 10
step 05-other-language
open_menu
xdotool key Down Right; sleep 0.4; xdotool key Down Down Return
wait_for "[ \$(window_count) -eq 2 ]" 10
step 06-dark
