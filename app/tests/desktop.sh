#!/usr/bin/env bash
# The desktop program on a real X server: Xvfb with the openbox window manager and the trayer
# tray host. The first start shows the main window (first run) and its tray icon; Exit from the
# tray menu ends it cleanly. The second start stays in the tray; a double click on the icon
# opens the main window, a screenshot is taken, and Exit from the tray menu ends it; a third
# start ends on SIGTERM. "SmartShutdown" = 1 is recorded each time.
# Usage: desktop.sh PROGRAM [SCREENSHOT.png]
# It runs in a network namespace of its own (loopback only), so the program's fixed ports are
# free there whatever else on this machine holds them.
set -euo pipefail
source "$(dirname "$0")/ScriptHelpers.sh"
own_network "$@"
shift
program=$1
shot=${2:-}
start_work krel-desktop
home=$work

for tool in Xvfb openbox trayer xdotool xwininfo xprop import python3; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done

# The X server on a free display number, which it reports itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
pids+=($!)
wait_for 100 test -s "$home/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$home/display")"
unset WAYLAND_DISPLAY
# No session bus: the tray host's protocol is the only tray.
unset DBUS_SESSION_BUS_ADDRESS
export XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache
mkdir -p "$XDG_CONFIG_HOME"
openbox --sm-disable >"$home/openbox.log" 2>&1 &
pids+=($!)
wait_for 200 wm_running || fail "the window manager did not start"
# The tray host; a host that died while the desktop came up is started once more.
for attempt in 1 2; do
    trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0xC0C0C0 >>"$home/trayer.log" 2>&1 &
    tray_pid=$!
    pids+=("$tray_pid")
    wait_for 200 xdotool search --class trayer && break
    kill -0 "$tray_pid" 2>/dev/null && break
done
wait_for 10 xdotool search --class trayer || fail "the tray host did not start"

# A DWORD value of the program's settings, from its registry database.
setting() {
    python3 - "$home/krel" "$1" <<'PY'
import glob, sqlite3, struct, sys
paths = glob.glob(sys.argv[1] + "/**/registry.sqlite", recursive=True)
if not paths:
    sys.exit(1)
db = sqlite3.connect(paths[0])
row = db.execute(
    "SELECT v.data FROM vals v JOIN keys k ON v.key = k.id "
    "WHERE k.lpath = ? AND v.lname = ?",
    ("software\\velmar\\krel\\settings", sys.argv[2].lower())).fetchone()
if row is None:
    sys.exit(1)
print(struct.unpack("<I", bytes(row[0])[:4])[0])
PY
}

# The program's windows, and whether one of them sits inside the tray host.
program_windows() { xdotool search --pid "$1" 2>/dev/null || true; }
tray_icon() { # pid: the id of the program's window embedded in the tray host
    local tray
    for tray in $(xdotool search --class trayer); do
        local children
        children=$(xwininfo -tree -id "$tray" 2>/dev/null | awk '/0x[0-9a-f]+/ {print $1}')
        local w
        for w in $(program_windows "$1"); do
            if grep -qix "$(printf '0x%x' "$w")" <<<"$children"; then
                echo "$w"
                return 0
            fi
        done
    done
    return 1
}
main_window_shown() { # pid: a visible window of the program's title, as wide as the main one
    local w
    for w in $(xdotool search --onlyvisible --pid "$1" --name "KrelLite-MSN - private" 2>/dev/null); do
        (($(xwininfo -id "$w" | awk '/Width:/ {print $2}') >= 600)) && return 0
    done
    return 1
}
# Presses a mouse button over the middle of a window.
click_window() { # window button repeat
    local x y w h
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "x=" $4}
        /Absolute upper-left Y/ {print "y=" $4} /Width/ {print "w=" $2} /Height/ {print "h=" $2}')"
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    sleep 0.2
    xdotool click --repeat "$3" --delay 80 "$2"
}
exit_from_tray_menu() { # pid icon
    click_window "$2" 3 1
    # The tray menu opens at the pointer; Up from nothing chosen picks its last item, Exit.
    sleep 1
    xdotool key Up
    sleep 0.2
    xdotool key Return
}
run_and_exit() { # name: starts the program, leaves its pid in $pid and its tray icon in $icon
    KREL_HOME=$home/krel "$program" >"$home/$1.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wait_for 200 tray_icon "$pid" || fail "$1: no icon of the program in the tray"
    icon=$(tray_icon "$pid")
}
ended_cleanly() { # name
    local status=0
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "$1: the program did not end after Exit"
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || fail "$1: exit status $status"
    [[ $(setting SmartShutdown) == 1 ]] || fail "$1: SmartShutdown is not 1"
}

# A key pair made from the command line (the program ends after it), so that the log-in at
# start-up opens it without asking anything.
KREL_HOME=$home/krel "$program" -gen-key -name=Me -account=me@example.org -key-type=RSA \
    -key-size=1024 >"$home/gen-key.log" 2>&1 || fail "the key pair could not be made"

# First start: the window shows by itself (first run) and the next start is to stay hidden.
run_and_exit first
wait_for 100 main_window_shown "$pid" || fail "first: the main window did not show"
[[ $(setting SmartShutdown) == 0 ]] || fail "first: SmartShutdown is not 0 while running"
exit_from_tray_menu "$pid" "$icon"
ended_cleanly first
[[ $(setting Minimized) == 1 ]] || fail "first: Minimized is not 1"

# Second start: hidden in the tray until the icon is double-clicked.
run_and_exit second
sleep 1
main_window_shown "$pid" >/dev/null && fail "second: the main window showed by itself"
click_window "$icon" 1 2
wait_for 100 main_window_shown "$pid" || fail "second: a double click did not open the window"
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
echo "desktop program: tray icon embedded, opened by a double click, ended from the tray menu and by SIGTERM"
