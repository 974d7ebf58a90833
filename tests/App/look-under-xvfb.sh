#!/usr/bin/env bash
# A look at the program on a headless X server with a tray host: starts Xvfb and trayer,
# starts the program, clicks its icon, opens the menu, switches language and theme, and
# takes a screenshot of each step. Also measures the time from start to the tray icon and the
# idle resident memory. Needs xvfb, trayer, xdotool, x11-utils, imagemagick.
#
#   tests/App/look-under-xvfb.sh [path/to/purlex] [output folder]
#   PURLEX_LOOK_MEASURE_ONLY=1 tests/App/look-under-xvfb.sh ...   # start-up and memory only
set -euo pipefail
cd "$(dirname "$0")/../.."
program=${1:-out/default/src/App/purlex}
out=${2:-out/look}
mkdir -p "$out"
out=$(cd "$out" && pwd)

display=:${PURLEX_LOOK_DISPLAY:-97}
export DISPLAY=$display
# Our own settings and runtime folders, so that the user's choices stay untouched.
export XDG_CONFIG_HOME=$out/config XDG_RUNTIME_DIR=$out/runtime
# A small home of our own, with one project whose dependency folder a scan proposes.
export HOME=$out/home
rm -rf "$HOME"; mkdir -p "$HOME/Documents/demo-app/node_modules/left-pad"
echo '{"name":"demo-app"}' >"$HOME/Documents/demo-app/package.json"
head -c 3000000 /dev/urandom >"$HOME/Documents/demo-app/node_modules/left-pad/index.js"
# Enough plain files that the scan runs for a moment, to see the icon turn.
python3 -c 'import os, sys
root = sys.argv[1]
for d in range(400):
    os.makedirs(f"{root}/d{d}", exist_ok=True)
    for f in range(250):
        open(f"{root}/d{d}/f{f}.txt", "w").close()' "$HOME/Documents/notes"
rm -rf "$XDG_CONFIG_HOME"; mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LANG=${LANG:-C.UTF-8}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
       --transparent false --tint 0x303030 --expand true >/dev/null 2>&1 & pids+=($!)
sleep 1

shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }
# The program's visible window while the panel is closed: the tray icon.
icon_window() { xdotool search --onlyvisible --classname '^purlex$' 2>/dev/null | head -n 1; }

start_ns=$(date +%s%N)
"$program" >"$out/program.log" 2>&1 & pid=$!; pids+=($pid)
icon=""
for _ in $(seq 2000); do icon=$(icon_window || true); [ -n "$icon" ] && break; done
end_ns=$(date +%s%N)
[ -n "$icon" ] || { echo "no tray icon appeared"; cat "$out/program.log"; exit 1; }
echo "start to tray icon: $(( (end_ns - start_ns) / 1000000 )) ms"

if [ -n "${PURLEX_LOOK_MEASURE_ONLY:-}" ]; then
    # Only the numbers: the idle program, untouched since its start.
    sleep 5
    echo "idle resident memory (untouched): $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
    echo "processor time so far: $(awk '{print ($14 + $15) * 10}' /proc/$pid/stat) ms"
    exit 0
fi

sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$((X + WIDTH / 2)); icon_y=$((Y + HEIGHT / 2))
shot 01-tray-icon

xdotool mousemove "$icon_x" "$icon_y" click 1; sleep 1.2
shot 02-panel-open

xdotool mousemove "$icon_x" "$icon_y" click 3; sleep 0.8
shot 03-menu

# Language > 简体中文 (the second entry, then its second entry): the open panel follows at once.
xdotool key Down Down Right; sleep 0.4; shot 04-language-submenu
xdotool key Down Return; sleep 0.8
shot 05-panel-chinese

# Theme > 深色 (dark), the panel still open.
xdotool mousemove "$icon_x" "$icon_y" click 3; sleep 0.6
xdotool key Down Right; sleep 0.4; shot 06-theme-submenu
xdotool key Down Down Return; sleep 0.8
shot 07-panel-dark

# A second start brings the running copy forward and leaves at once.
xdotool mousemove "$icon_x" "$icon_y" click 1; sleep 0.3
second_start=$(date +%s%N)
"$program" >/dev/null 2>&1 && echo "second start left after $(( ($(date +%s%N) - second_start) / 1000000 )) ms (exit 0)"
sleep 0.8; shot 08-second-start-shows-panel

# A scan from the panel's round button: the icon turns while it runs, then the review list.
panel=$(xdotool search --onlyvisible --classname '^purlex$' | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 360x' && echo "$w"; done | head -n 1 || true)
if [ -n "$panel" ]; then
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    xdotool mousemove $((X + 180)) $((Y + 110)) click 1; sleep 0.1
    shot 09-scanning
    sleep 3; shot 10-review
    xdotool mousemove "$icon_x" "$icon_y" click 1
fi
# About, then an update check (the built-in server of a development build does not exist, so
# the alert says the check failed).
xdotool mousemove "$icon_x" "$icon_y" click 3; sleep 0.6
xdotool key Down Down Down Down Return; sleep 0.8
shot 11-about
xdotool key Escape; sleep 0.3
xdotool mousemove "$icon_x" "$icon_y" click 3; sleep 0.6
xdotool key Down Down Down Return
for _ in $(seq 50); do sleep 0.5; xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
    xdotool getwindowname "$w"; done | grep -q "Software Update\|软件更新" && break; done
sleep 0.5; shot 12-update-alert
xdotool key Return; sleep 0.3

sleep 5
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
echo "panel windows:"; xdotool search --classname '^purlex$' | while read -r w; do xdotool getwindowgeometry "$w" | tr '\n' ' '; echo; done
