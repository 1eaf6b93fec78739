#!/usr/bin/env bash
# The desktop program on a real X server: Xvfb with the openbox window manager and the trayer
# tray host. The first start shows the main window (first run) and its tray icon. There the
# user drags the "Active connections" bar out of the window into the middle of the screen, where
# it floats at its own size and reserves nothing; then drags it to the left edge of the screen,
# where it docks and reserves its own width on that edge alone (its strut and the window
# manager's work area, read on the X server); moves and resizes the main window; and ends the
# program with Exit from the tray menu. The second start stays in the tray with the bar at the
# left edge; a double click on the icon opens the main window where it was left, a screenshot is
# taken, and Exit ends it. Before the third start the saved bar and window are put far off the
# screen: both come back on it; SIGTERM ends that start. "SmartShutdown" = 1 is recorded each
# time.
# Usage: desktop.sh PROGRAM [SCREENSHOT.png] (the bar's pictures are saved beside it)
# It runs in a network namespace of its own (loopback only), so the program's fixed ports are
# free there whatever else on this machine holds them.
set -euo pipefail
source "$(dirname "$0")/x-desktop.sh"
own_network "$@"
shift
program=$1
shot=${2:-}
start_desktop
home=$work/krel

run_and_exit() { # name: starts the program, leaves its pid in $pid and its tray icon in $icon
    KREL_HOME=$home "$program" >"$work/$1.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_while_running "$pid" tray_icon "$pid" || fail "$1: no icon of the program in the tray"
    icon=$(tray_icon "$pid")
}
ended_cleanly() { # name
    ended_within "$pid" 300 || fail "$1: the program did not end after Exit"
    [[ $status -eq 0 ]] || fail "$1: exit status $status"
    [[ $(setting "$home" SmartShutdown) == 1 ]] || fail "$1: SmartShutdown is not 1"
}

# A key pair made from the command line (the program ends after it), so that the log-in at
# start-up opens it without asking anything.
KREL_HOME=$home "$program" -gen-key -name=Me -account=me@example.org -key-type=RSA \
    -key-size=1024 >"$work/gen-key.log" 2>&1 || fail "the key pair could not be made"

# Width and height of the work area the window manager gives applications, and of the screen.
work_area() { xprop -root _NET_WORKAREA | sed 's/.*= //' | awk -F', ' '{print $3 " " $4}'; }
read -r screen_width screen_height < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
connections_bar() { # pid: the connections bar's window, when it shows on its own
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" --name "^Active connections$" 2>/dev/null); do
        [[ $(xdotool getwindowname "$w" 2>/dev/null) == "Active connections" ]] && echo "$w" && return 0
    done
    return 1
}
strut_of() { xprop -id "$1" _NET_WM_STRUT_PARTIAL 2>/dev/null | grep -o '= .*' | tr -d '= ' || true; }
geometry_of() { # window: x y width height of its client area on the screen
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
# A drag with the left button, in steps as a hand makes it.
drag() { # from-x from-y to-x to-y
    xdotool mousemove "$1" "$2"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    local i
    for i in $(seq 1 12); do
        xdotool mousemove $(($1 + ($3 - $1) * i / 12)) $(($2 + ($4 - $2) * i / 12))
        sleep 0.05
    done
    sleep 0.3
    xdotool mouseup 1
}
# The caption of the bar docked at the bottom of the main window: up from the window's bottom,
# past the status bar and the connections tree (white, its rows light), the first dark row.
docked_bar_caption() { # window: x y of a point on the caption
    local x y w h column
    read -r x y w h < <(geometry_of "$1")
    column=$((x + w * 45 / 100)) # clear of the tree's items and of its logo
    import -window root -crop "1x${h}+${column}+${y}" -depth 8 txt:- 2>/dev/null |
        awk -v x="$column" -v top="$y" -F'[ ,:()]+' '/^[0-9]/ {
                light[$2] = ($3 >= 200 && $4 >= 200 && $5 >= 200) }
            END { for (r = length(light) - 30; r > 0 && !light[r]; r--) ;
                  for (; r > 0 && light[r]; r--) ;
                  if (r > 8) print x, top + r - 8 }'
}
shots=$(dirname "${shot:-$work/none.png}")
mkdir -p "$shots"

# First start: the window shows by itself (first run) and the next start is to stay hidden.
run_and_exit first
wait_while_running "$pid" main_window_shown "$pid" || fail "first: the main window did not show"
[[ $(setting "$home" SmartShutdown) == 0 ]] || fail "first: SmartShutdown is not 0 while running"
window=$(shown_window "$pid" "KrelLite-MSN - private" 600)
read -r full_width full_height < <(work_area)

# The bar dragged from its place in the window to the middle of the screen: it floats there at
# its own size, and no strip of the screen is reserved.
read -r caption_x caption_y < <(docked_bar_caption "$window") ||
    fail "first: the connections bar's caption was not found in the window"
drag "$caption_x" "$caption_y" $((screen_width / 2)) $((screen_height / 2))
wait_for 100 connections_bar "$pid" || fail "first: the bar dragged out of the window does not float"
sleep 1
bar=$(connections_bar "$pid")
read -r bar_x bar_y bar_width bar_height < <(geometry_of "$bar")
[[ -z $(strut_of "$bar" | tr -d '0,') ]] ||
    fail "first: the bar in the middle of the screen reserves a strip: $(strut_of "$bar")"
[[ $(work_area) == "$full_width $full_height" ]] ||
    fail "first: the work area is $(work_area) with the bar in the middle, not $full_width $full_height"
((bar_width <= screen_width / 2 && bar_height <= screen_height / 2)) ||
    fail "first: the floating bar is $bar_width x $bar_height, not its own floating size"
((bar_x < screen_width / 2 && bar_x + bar_width > screen_width / 2)) ||
    fail "first: the bar is not where it was dropped (x $bar_x, width $bar_width)"
[[ -n $shot ]] && import -window root "$shots/bar-dragged-to-mid-screen.png"

# Dragged by its caption to the left edge of the screen: it docks there, as tall as the work
# area, and reserves its own width on that edge alone.
drag $((bar_x + bar_width / 3)) $((bar_y + 8)) 0 $((screen_height / 2))
bar_has_strut() { [[ $(strut_of "$(connections_bar "$pid")" | cut -d, -f1) =~ ^[1-9][0-9]*$ ]]; }
wait_for 100 bar_has_strut || fail "first: the bar dropped at the left edge has no strut"
sleep 1
bar=$(connections_bar "$pid")
read -r docked_x docked_y docked_width docked_height < <(geometry_of "$bar")
IFS=, read -r strut_left strut_right strut_top strut_bottom _ <<<"$(strut_of "$bar")"
((docked_x == 0 && docked_width == bar_width && strut_left == bar_width)) ||
    fail "first: the bar at the left edge is at x $docked_x, $docked_width wide, strut $(strut_of "$bar") (its width: $bar_width)"
((strut_right == 0 && strut_top == 0 && strut_bottom == 0)) ||
    fail "first: the strut reserves other edges too: $(strut_of "$bar")"
left_reserved() { [[ $(work_area) == "$((full_width - bar_width)) $full_height" ]]; }
wait_for 100 left_reserved ||
    fail "first: the work area is $(work_area), not $((full_width - bar_width)) $full_height"
[[ -n $shot ]] && import -window root "$shots/bar-dropped-at-left-edge.png"

# The window moved and resized by the user: the next start puts it there.
xdotool windowsize "$window" 600 420
xdotool windowmove "$window" 330 160
sleep 1
read -r -a placed < <(geometry_of "$window")
((placed[0] >= docked_width)) || fail "first: the window stands under the bar: ${placed[*]}"
exit_from_tray_menu "$pid" "$icon"
ended_cleanly first
[[ $(setting "$home" Minimized) == 1 ]] || fail "first: Minimized is not 1"

# Second start: hidden in the tray until the icon is double-clicked; the connections bar stands
# at the left edge of the screen and reserves its strip for every application.
run_and_exit second
sleep 1
main_window_shown "$pid" >/dev/null && fail "second: the main window showed by itself"
wait_for 100 connections_bar "$pid" || fail "second: the connections bar is not at the desktop edge"
# (The toolkit may give the bar's frame a new window as it settles: asked afresh each time.)
bar_strut() { strut_of "$(connections_bar "$pid")"; }
bar_has_strut() { [[ $(bar_strut | cut -d, -f1) =~ ^[1-9][0-9]*$ ]]; }
wait_for 100 bar_has_strut || fail "second: the docked bar has no strut: '$(bar_strut)'"
bar=$(connections_bar "$pid")
IFS=, read -r strut_left strut_right _ <<<"$(strut_of "$bar")"
[[ $strut_right == 0 ]] || fail "second: the strut reserves the right edge too: $(strut_of "$bar")"
read -r bar_x _ bar_width _ < <(geometry_of "$bar")
((bar_x == 0 && bar_width == strut_left)) ||
    fail "second: the strut ($strut_left) is not the bar's strip (x $bar_x, width $bar_width)"
workarea_shrunk() { read -r w _ < <(work_area); ((w == screen_width - strut_left)); }
wait_for 100 workarea_shrunk ||
    fail "second: the work area is $(work_area), not $((screen_width - strut_left)) wide"
click_window "$icon" 1 2
wait_while_running "$pid" main_window_shown "$pid" ||
    fail "second: a double click did not open the window"
window=$(shown_window "$pid" "KrelLite-MSN - private" 500)
sleep 1
[[ $(geometry_of "$window") == "${placed[*]}" ]] ||
    fail "second: the window is at $(geometry_of "$window"), not where it was left (${placed[*]})"
if [[ -n $shot ]]; then
    mkdir -p "$(dirname "$shot")"
    import -window root "$shot"
fi
exit_from_tray_menu "$pid" "$icon"
ended_cleanly second

# The bar and the window saved far off the screen (a screen that has gone): both come back on
# the screen as it is, at most as large as it.
python3 - "$home" <<'PY' || fail "the saved places could not be changed"
import glob, sqlite3, struct, sys
db = sqlite3.connect(glob.glob(sys.argv[1] + "/**/registry.sqlite", recursive=True)[0])
def key(path):
    row = db.execute("SELECT id FROM keys WHERE lpath = ?", (path.lower(),)).fetchone()
    return row[0] if row else None
def get(path, name):
    row = db.execute("SELECT data FROM vals WHERE key = ? AND lname = ?",
                     (key(path), name.lower())).fetchone()
    return struct.unpack("<i", bytes(row[0])[:4])[0]
def put(path, name, value):
    changed = db.execute("UPDATE vals SET data = ? WHERE key = ? AND lname = ?",
                         (struct.pack("<i", value), key(path), name.lower())).rowcount
    if changed != 1:
        sys.exit("no value " + path + "\\" + name)
root = "software\\velmar\\krel\\"
bars = get(root + "barstate-summary", "Bars")
entry = next(root + "barstate-bar%d" % i for i in range(bars)
             if get(root + "barstate-bar%d" % i, "BarID") == 59420)
for name, value in (("Visible", 1), ("Floating", 1), ("XPos", 3000), ("YPos", 2000)):
    put(entry, name, value)
for name, value in (("desktopDockState", 0), ("sizeFloatCX", 5000), ("sizeFloatCY", 300)):
    put(root + "barstate-scbar-59420", name, value)
for name, value in (("Left", 4000), ("Top", -3000)):
    put(root + "mainframe", name, value)
db.commit()
PY
on_screen() { # window
    local x y w h
    read -r x y w h < <(geometry_of "$1")
    ((x >= 0 && y >= 0 && x + w <= screen_width && y + h <= screen_height))
}

# Third start: the floating bar and the window on the screen; SIGTERM ends the desktop program
# as cleanly as Exit.
run_and_exit third
wait_for 100 connections_bar "$pid" || fail "third: the floating connections bar does not show"
sleep 1
bar=$(connections_bar "$pid")
on_screen "$bar" || fail "third: the floating bar is off the screen: $(geometry_of "$bar")"
[[ -z $(strut_of "$bar" | tr -d '0,') ]] || fail "third: the floating bar reserves a strip"
click_window "$icon" 1 2
wait_while_running "$pid" main_window_shown "$pid" ||
    fail "third: a double click did not open the window"
window=$(shown_window "$pid" "KrelLite-MSN - private" 500)
sleep 1
on_screen "$window" || fail "third: the window is off the screen: $(geometry_of "$window")"
kill -TERM "$pid"
ended_cleanly third
echo "desktop program: tray icon embedded, opened by a double click, the connections bar floating in the middle of the screen and docked at its edge with its own strut, the window where it was left, both kept on the screen, ended from the tray menu and by SIGTERM"
