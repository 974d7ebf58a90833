# The program's windows under Xvfb, for the look scripts (sourced; the program's windows are
# those of class "purlex"; open_menu needs $icon_x and $icon_y).
# The program's visible window while the panel is closed: the tray icon.
icon_window() { xdotool search --onlyvisible --classname '^purlex$' 2>/dev/null | head -n 1; }
# The panel: the program's visible window that is 360 wide.
panel_window() {
    xdotool search --onlyvisible --classname '^purlex$' 2>/dev/null | while read -r w; do
        xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 360x' && echo "$w"; done | head -n 1
}
# Waits (up to $2 seconds, default 20) until the command $1 succeeds; says so when it never does.
wait_for() {
    local what=$1 limit=${2:-20} i
    for i in $(seq $((limit * 10))); do eval "$what" >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "waited ${limit} s in vain for: $what"; return 1
}
panel_height() { xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'; }
panel_shown() { [ -n "$(panel_window)" ]; }
panel_hidden() { [ -z "$(panel_window)" ]; }
# The number of the program's visible windows: a menu or a dialog adds one.
window_count() { xdotool search --onlyvisible --classname '^purlex$' 2>/dev/null | wc -l; }
# The right-click menu, once it is on screen.
open_menu() {
    local before; before=$(window_count)
    xdotool mousemove "$icon_x" "$icon_y" click 3
    wait_for "[ \$(window_count) -gt $before ]" 10
    sleep 0.3
}
