#!/usr/bin/env bash
# The desktop program on a real X server: Xvfb with the openbox window manager and the trayer
# tray host. The first start shows the main window (first run) and its tray icon; Exit from the
# tray menu ends it cleanly. The second start stays in the tray; a double click on the icon
# opens the main window, a screenshot is taken, and Exit from the tray menu ends it; between the
# two the connections bar is left docked to the left edge of the screen, and the second start
# shows it there with its strut (the window manager's work area without its strip). A third
# start ends on SIGTERM. "SmartShutdown" = 1 is recorded each time.
# Usage: desktop.sh PROGRAM [SCREENSHOT.png]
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

# First start: the window shows by itself (first run) and the next start is to stay hidden.
run_and_exit first
wait_while_running "$pid" main_window_shown "$pid" || fail "first: the main window did not show"
[[ $(setting "$home" SmartShutdown) == 0 ]] || fail "first: SmartShutdown is not 0 while running"
exit_from_tray_menu "$pid" "$icon"
ended_cleanly first
[[ $(setting "$home" Minimized) == 1 ]] || fail "first: Minimized is not 1"

# The first run saved its bar layout; the connections bar is then left floating, docked to the
# left edge of the screen (the tray is at the bottom right), as a user leaves it by dropping it
# there.
python3 - "$home" <<'PY' || fail "the saved bar layout could not be changed"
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
for name, value in (("Visible", 1), ("Floating", 1), ("XPos", 300), ("YPos", 200)):
    put(entry, name, value)
put(root + "barstate-scbar-59420", "desktopDockState", 1)
db.commit()
PY

# Width and height of the work area the window manager gives applications.
work_area() { xprop -root _NET_WORKAREA | sed 's/.*= //' | awk -F', ' '{print $3 " " $4}'; }
read -r screen_width _ < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
connections_bar() { # pid: the connections bar's window, when it shows
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" --name "^Active connections$" 2>/dev/null); do
        [[ $(xdotool getwindowname "$w" 2>/dev/null) == "Active connections" ]] && echo "$w" && return 0
    done
    return 1
}
strut_of() { xprop -id "$1" _NET_WM_STRUT_PARTIAL 2>/dev/null | grep -o '= .*' | tr -d '= ' || true; }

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
read -r bar_x bar_width < <(xwininfo -id "$bar" |
    awk '/Absolute upper-left X/ {x=$4} /Width:/ {w=$2} END {print x, w}')
((bar_x == 0 && bar_width == strut_left)) ||
    fail "second: the strut ($strut_left) is not the bar's strip (x $bar_x, width $bar_width)"
workarea_shrunk() { read -r w _ < <(work_area); ((w == screen_width - strut_left)); }
wait_for 100 workarea_shrunk ||
    fail "second: the work area is $(work_area), not $((screen_width - strut_left)) wide"
click_window "$icon" 1 2
wait_while_running "$pid" main_window_shown "$pid" ||
    fail "second: a double click did not open the window"
if [[ -n $shot ]]; then
    sleep 1
    mkdir -p "$(dirname "$shot")"
    import -window root "$shot"
fi
exit_from_tray_menu "$pid" "$icon"
ended_cleanly second

# Third start: SIGTERM ends the desktop program as cleanly as Exit.
run_and_exit third
kill -TERM "$pid"
ended_cleanly third
echo "desktop program: tray icon embedded, opened by a double click, a bar docked to the screen edge with its strut, ended from the tray menu and by SIGTERM"
