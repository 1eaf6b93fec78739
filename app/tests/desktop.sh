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
source "$(dirname "$0")/x-desktop.sh"
own_network "$@"
shift
program=$1
shot=${2:-}
home=$work/krel
start_desktop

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

# Second start: hidden in the tray until the icon is double-clicked.
run_and_exit second
sleep 1
main_window_shown "$pid" >/dev/null && fail "second: the main window showed by itself"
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
echo "desktop program: tray icon embedded, opened by a double click, ended from the tray menu and by SIGTERM"
