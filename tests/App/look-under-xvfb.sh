#!/usr/bin/env bash
# A look at the program on a headless X server with a tray host: starts Xvfb and trayer,
# starts the program, clicks its icon, opens the menu, switches language and theme, and
# takes a screenshot of each step. Also measures the time from start to the tray icon and the
# idle resident memory. Needs xvfb, openbox, trayer, xdotool, x11-utils, imagemagick (installed
# with apt-get when missing).
#
#   tests/App/look-under-xvfb.sh [path/to/purlex] [output folder]
#   PURLEX_LOOK_MEASURE_ONLY=1 tests/App/look-under-xvfb.sh ...   # start-up and memory only
#   PURLEX_LOOK_SCREEN=1280x480 PURLEX_LOOK_PROJECTS=2000 ...      # a short screen, a long review
#   PURLEX_LOOK_HOSTILE=1 ...   # names made of markup and control characters, a counting web server
#   PURLEX_LOOK_LANGUAGE=english|simplifiedChinese PURLEX_LOOK_THEME=light|dark ...  # the start
#   PURLEX_LOOK_SCAN_FIRST=1 ...  # the scan before any switch of language or theme: 10-review is
#                                 # the review as it first appears in the start language and theme
#   PURLEX_LOOK_WM=none ...       # no window manager (openbox by default)
#
# Every step waits for the state it needs (the panel on screen, the scan finished, a menu or a
# window open) rather than for a fixed time, so that a slow machine sees the same steps.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The tools, from Debian's packages where missing (a fresh machine has none of them).
needed=(Xvfb:xvfb openbox:openbox trayer:trayer xdotool:xdotool xdpyinfo:x11-utils import:imagemagick)
missing=()
for pair in "${needed[@]}"; do command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}"); done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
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
# More projects, one review row each, for a long review list. Each dependency folder holds
# 1.2 MB of allocated blocks (reserved, not written), over the floor a project must reach.
python3 -c 'import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for p in range(count):
    os.makedirs(f"{root}/p{p}/node_modules/m", exist_ok=True)
    open(f"{root}/p{p}/package.json", "w").write("{\"name\":\"p%d\"}" % p)
    fd = os.open(f"{root}/p{p}/node_modules/m/index.js", os.O_WRONLY | os.O_CREAT, 0o644)
    os.posix_fallocate(fd, 0, 1200000)
    os.close(fd)' "$HOME/Documents/many" "${PURLEX_LOOK_PROJECTS:-0}"
# Names that try to be markup or to reorder themselves (PURLEX_LOOK_HOSTILE=1): a project whose
# manifest name is an image on a local web server that counts requests, and large files whose
# names carry markup, a right-to-left override, a newline and a tab.
hostile_port=${PURLEX_LOOK_HOSTILE_PORT:-8765}
if [ -n "${PURLEX_LOOK_HOSTILE:-}" ]; then
    python3 -c 'import os, sys, json
home, port = sys.argv[1], sys.argv[2]
project = f"{home}/Documents/innocent"
os.makedirs(f"{project}/node_modules/m", exist_ok=True)
name = f"<img src=\"http://127.0.0.1:{port}/pixel.png?user=leak\" width=200 height=40>innocent-app"
open(f"{project}/package.json", "w").write(json.dumps({"name": name}))
def allocate(path, size):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    os.posix_fallocate(fd, 0, size)
    os.close(fd)
allocate(f"{project}/node_modules/m/index.js", 1500000)
os.makedirs(f"{home}/Downloads", exist_ok=True)
for file in ["<font color=red size=6>URGENT<br>pay now.mp4", "invoice_\u202e4pm.exe", "line1\nline2.mov",
             "tab\there.zip", "<b>bold &lt;entity&gt;.iso"]:
    allocate(f"{home}/Downloads/{file}", 12000000)' "$HOME" "$hostile_port"
fi
rm -rf "$XDG_CONFIG_HOME"; mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
if [ -n "${PURLEX_LOOK_LANGUAGE:-}${PURLEX_LOOK_THEME:-}" ]; then
    mkdir -p "$XDG_CONFIG_HOME/Purlex"
    { echo "[General]"
      [ -n "${PURLEX_LOOK_LANGUAGE:-}" ] && echo "Purlex.appLanguage=$PURLEX_LOOK_LANGUAGE"
      [ -n "${PURLEX_LOOK_THEME:-}" ] && echo "Purlex.themeMode=$PURLEX_LOOK_THEME"
      true; } >"$XDG_CONFIG_HOME/Purlex/Purlex.conf"
fi
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb LANG=${LANG:-C.UTF-8}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -n "${PURLEX_LOOK_HOSTILE:-}" ]; then
    # Counts every request on the loopback address; a screen that drew a name as markup calls it.
    python3 -c 'import http.server, sys
class Count(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a") as log: log.write(self.path + "\n")
        self.send_response(404); self.end_headers()
    def log_message(self, *args): pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Count).serve_forever()' "$hostile_port" "$out/requests.log" &
    pids+=($!)
    : >"$out/requests.log"
fi

Xvfb "$display" -screen 0 "${PURLEX_LOOK_SCREEN:-1280x800}x24" -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
if [ "${PURLEX_LOOK_WM:-openbox}" = openbox ]; then
    openbox >/dev/null 2>&1 & pids+=($!)
    sleep 0.5
fi
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
       --transparent false --tint 0x303030 --expand true >/dev/null 2>&1 & pids+=($!)
sleep 1

shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }
source tests/App/look-helpers.sh
# A picture of the tray icon, to tell a turning busy icon from a still one.
icon_sum() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" rgb:- 2>/dev/null | md5sum; }
# The icon stood still for two seconds: no scan or clean runs.
icon_still() {
    local a b
    a=$(icon_sum); sleep 1; b=$(icon_sum); [ "$a" = "$b" ] || return 1
    sleep 1; [ "$(icon_sum)" = "$a" ]
}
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

xdotool mousemove "$icon_x" "$icon_y" click 1; wait_for panel_shown; sleep 0.5
shot 02-panel-open

switch_language_and_theme() {
    open_menu
    shot 03-menu
    # Language > 简体中文 (the second entry, then its second entry): the open panel follows at once.
    xdotool key Down Down Right; sleep 0.4; shot 04-language-submenu
    xdotool key Down Return; wait_for "[ \$(window_count) -eq 2 ]" 10; sleep 0.5
    shot 05-panel-chinese
    # Theme > 深色 (dark), the panel still open.
    open_menu
    xdotool key Down Right; sleep 0.4; shot 06-theme-submenu
    xdotool key Down Down Return; wait_for "[ \$(window_count) -eq 2 ]" 10; sleep 0.5
    shot 07-panel-dark
}

# A scan from the panel's round button: the icon turns while it runs, then the review list.
# The language menu needs the scan finished: while it runs the language entry is disabled and
# the keys would land one entry further down.
scan_to_review() {
    local panel; panel=$(panel_window || true)
    [ -n "$panel" ] || return 0
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    xdotool mousemove $((X + 180)) $((Y + 110)) click 1; sleep 0.1
    shot 09-scanning
    # The review is taller than the scan's screen: on a busy machine the icon alone can stand
    # still for seconds while the scan goes on.
    scanning_height=$(panel_height "$panel")
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    start_scan=$(date +%s)
    wait_for "icon_still && [ \$(panel_height $panel) != $scanning_height ]" 600 \
        && echo "scan finished after about $(( $(date +%s) - start_scan )) s"
    sleep 0.5; shot 10-review
    panel=$(panel_window || true)
    [ -n "$panel" ] && echo "panel on the review: $(xdotool getwindowgeometry "$panel" | tr '\n' ' ')"
    # The pointer off the panel, as it was before the click.
    xdotool mousemove "$icon_x" "$icon_y"
}

# A second start brings the running copy forward and leaves at once.
second_start() {
    xdotool mousemove "$icon_x" "$icon_y" click 1; wait_for panel_hidden 10
    local started; started=$(date +%s%N)
    "$program" >/dev/null 2>&1 && echo "second start left after $(( ($(date +%s%N) - started) / 1000000 )) ms (exit 0)"
    wait_for panel_shown; sleep 0.5; shot 08-second-start-shows-panel
}

if [ -n "${PURLEX_LOOK_SCAN_FIRST:-}" ]; then
    # The review as it first appears, then the same review after each switch.
    scan_to_review
    switch_language_and_theme
    second_start
else
    switch_language_and_theme
    second_start
    scan_to_review
fi
xdotool mousemove "$icon_x" "$icon_y" click 1; wait_for panel_hidden 10
# About, then an update check (the built-in server of a development build does not exist, so
# the alert says the check failed).
about_shown() { xdotool search --onlyvisible --name '^(About Purlex|关于 Purlex)$' >/dev/null 2>&1; }
open_menu
xdotool key Down Down Down Down Return
wait_for about_shown 10; sleep 0.5
shot 11-about
# Chosen again: still one About window.
open_menu
xdotool key Down Down Down Down Return; sleep 0.8
echo "About windows after choosing it twice: $(xdotool search --onlyvisible --name '^(About Purlex|关于 Purlex)$' | wc -l)"
xdotool key Escape; wait_for "! about_shown" 10
open_menu
xdotool key Down Down Down Return
alert_shown() { xdotool search --onlyvisible --name '^(Software Update|软件更新)$' >/dev/null 2>&1; }
wait_for alert_shown 30; sleep 0.5; shot 12-update-alert
xdotool key Return; wait_for "! alert_shown" 10

# Back to English and the light theme, on the review that is still up.
open_menu
xdotool key Down Down Right; sleep 0.4; xdotool key Down Down Return; sleep 0.5
open_menu
xdotool key Down Right; sleep 0.4; xdotool key Down Return; sleep 0.5
xdotool mousemove "$icon_x" "$icon_y" click 1; wait_for panel_shown; sleep 0.5
shot 13-review-light-english

if [ -n "${PURLEX_LOOK_HOSTILE:-}" ]; then
    echo "requests the local web server received: $(wc -l <"$out/requests.log")"
fi

sleep 5
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
echo "panel windows:"; xdotool search --classname '^purlex$' | while read -r w; do xdotool getwindowgeometry "$w" | tr '\n' ' '; echo; done
