#!/usr/bin/env bash
# Starting, stopping and reconfiguring the desktop program on a real X server (x-desktop.sh),
# without losing anything:
# - SIGTERM and SIGINT end it within a few seconds, with the first start's key wizard open, with
#   the log-in prompt open, and with only its window: the exit sequence runs ("SmartShutdown" 1)
#   and an IM client it had set up gets its own settings back;
# - SetupGuide closes it while its log-in prompt is open, writes the settings and starts it
#   again;
# - SetupGuide's pages driven to Finish without a change leave every setting as it was, and the
#   program listens again on both its ports;
# - a settings store that cannot be read is said so in a box, the start ends with status 1, and
#   the store is left as it was; SetupGuide shows its failures in a box too.
# Usage: desktop-lifecycle.sh PROGRAM SETUPGUIDE
set -euo pipefail
source "$(dirname "$0")/x-desktop.sh"
own_network "$@"
shift
program=$(realpath "$1")
setupguide=$(realpath "$2")
start_desktop

# Homes made once and copied for each start: a key pair without a password (the log-in opens it
# at once), one with a password (the log-in prompt asks for it), none (the key wizard opens).
make_home() { # name [password]
    local home=$work/$1
    local password=()
    [[ -n ${2:-} ]] && password=(-password="$2")
    KREL_HOME=$home env -u DISPLAY "$program" -gen-key -name=Me -account=me@example.org \
        -key-type=RSA -key-size=1024 "${password[@]}" >"$work/make-$1.log" 2>&1 ||
        fail "the key pair of $1 could not be made"
    # MSN Messenger is installed (its settings key exists) and is not to be started by the
    # program; the program sets it up for its SOCKS listener while it runs.
    store_values "$home" \
        'Software\Microsoft\MSNMessenger|UseSOCKS4|dword|0' \
        'Software\Microsoft\MSNMessenger|SOCKS4Port|dword|1080' \
        'Software\Microsoft\MSNMessenger|SOCKS4Server|sz|socks.example' \
        'Software\Velmar\Krel\Settings\IMClients\MSN Messenger|ClientStartedByKrel|dword|0'
}
make_home open
make_home locked secret
mkdir -p "$work/empty"
store_values "$work/empty" \
    'Software\Microsoft\MSNMessenger|UseSOCKS4|dword|0' \
    'Software\Microsoft\MSNMessenger|SOCKS4Port|dword|1080' \
    'Software\Microsoft\MSNMessenger|SOCKS4Server|sz|socks.example' \
    'Software\Velmar\Krel\Settings\IMClients\MSN Messenger|ClientStartedByKrel|dword|0'

messenger='Software\Microsoft\MSNMessenger'
messenger_set_up() { [[ $(reg_value "$home" "$messenger" SOCKS4Port) == 11863 ]]; }
messenger_as_before() {
    [[ $(reg_value "$home" "$messenger" SOCKS4Port) == 1080 &&
        $(reg_value "$home" "$messenger" SOCKS4Server) == socks.example &&
        $(reg_value "$home" "$messenger" UseSOCKS4) == 0 ]] &&
        ! reg_value "$home" "$messenger" Server >/dev/null
}
start_program() { # template name: a copy of the template's home; $home and $pid
    home=$work/run-$2
    rm -rf "$home"
    cp -a "$work/$1" "$home"
    KREL_HOME=$home "$program" >"$work/$2.log" 2>&1 &
    pid=$!
    pids+=("$pid")
}

# ---- SIGTERM and SIGINT, whatever the program shows ----
wizard_open() { shown_window "$pid" "keys generation wizard" 100 >/dev/null; }
prompt_open() { shown_window "$pid" "Krel - Password" 100 >/dev/null; }
window_only() { tray_icon "$pid" >/dev/null && messenger_set_up; }
for signal in TERM INT; do
    for state in wizard:empty:wizard_open prompt:locked:prompt_open window:open:window_only; do
        IFS=: read -r what template shown <<<"$state"
        name=$what-$signal
        start_program "$template" "$name"
        wait_while_running "$pid" "$shown" || fail "$name: the program did not get there"
        kill -s "$signal" "$pid"
        ended_within "$pid" 100 || fail "$name: still running 10 s after SIG$signal"
        [[ $status -eq 0 ]] || fail "$name: exit status $status"
        [[ $(setting "$home" SmartShutdown) == 1 ]] || fail "$name: SmartShutdown is not 1"
        messenger_as_before || fail "$name: MSN Messenger's settings were not put back"
    done
done
echo "SIGTERM and SIGINT end the program with its key wizard, its log-in prompt or only its window"

# ---- SetupGuide against a program held in its log-in prompt ----
start_program locked setup-prompt
wait_while_running "$pid" prompt_open || fail "setup-prompt: no log-in prompt"
first=$pid
status=0
KREL_HOME=$home timeout 90 "$setupguide" -Balloon=off -Proxy=none -EnabledClients=Gaim \
    "$program" >"$work/setupguide-prompt.log" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "SetupGuide against the log-in prompt: exit status $status"
ended_within "$first" 100 || fail "setup-prompt: the program did not close"
[[ $status -eq 0 ]] || fail "setup-prompt: the program's exit status $status"
[[ $(setting "$home" Balloon) == 0 ]] || fail "setup-prompt: Balloon was not written"
again_prompt() { # the started program's log-in prompt; its pid in $again
    local w
    for w in $(xdotool search --all --onlyvisible --name "Krel - Password" 2>/dev/null); do
        again=$(xdotool getwindowpid "$w")
        [[ $again != "$first" ]] && return 0
    done
    return 1
}
wait_for 600 again_prompt || fail "setup-prompt: the program was not started again"
kill -TERM "$again"
wait_for 100 eval '! kill -0 "$again" 2>/dev/null' || fail "setup-prompt: the restarted one stayed"
echo "SetupGuide closed the program in its log-in prompt, wrote the settings, started it again"

# ---- SetupGuide's pages, driven to Finish without a change ----
# A first run ends cleanly, so that the store holds every setting the program writes back.
start_program open pages
wait_while_running "$pid" window_only || fail "pages: the program did not start"
kill -TERM "$pid"
ended_within "$pid" 100 || fail "pages: the first run did not end"
KREL_HOME=$home "$program" >"$work/pages-2.log" 2>&1 &
pid=$!
pids+=("$pid")
both_ports() { listening 1863 && listening 11863; }
wait_while_running "$pid" both_ports || fail "pages: the program does not listen on both ports"
before=$(settings_tree "$home")
KREL_HOME=$home "$setupguide" "$program" >"$work/setupguide-pages.log" 2>&1 &
guide=$!
pids+=("$guide")
wizard() { shown_window "$guide" "configuration wizard" 400; }
wait_while_running "$guide" wizard || fail "pages: SetupGuide's wizard did not show"
ended_within "$pid" 600 || fail "pages: SetupGuide did not close the program"
xdotool windowactivate --sync "$(wizard)"
# Next on every page (Alt+N: where the page offers Finish instead, the key does nothing), then
# Finish.
for _ in 1 2 3 4 5 6; do
    xdotool key alt+n
    sleep 0.3
done
xdotool key alt+f
ended_within "$guide" 300 || fail "pages: SetupGuide did not end after Finish"
[[ $status -eq 0 ]] || fail "pages: SetupGuide's exit status $status"
restarted() { # the program again, with a window on this test's own display
    local w p
    for w in $(xdotool search --name "" 2>/dev/null); do
        p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
        if [[ $p != "$pid" && $(readlink "/proc/$p/exe") == "$program" ]]; then
            pid=$p
            return 0
        fi
    done
    return 1
}
wait_for 600 restarted || fail "pages: the program was not started again"
wait_while_running "$pid" window_only || fail "pages: the program did not start again"
after=$(settings_tree "$home")
[[ $before == "$after" ]] ||
    fail "pages: settings changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')"
wait_for 300 both_ports || fail "pages: the program no longer listens on both ports"
kill -TERM "$pid"
wait_for 100 eval '! kill -0 "$pid" 2>/dev/null' || fail "pages: the restarted program stayed"
echo "SetupGuide's pages finished unchanged left every setting as it was; both ports listen"

# ---- Failures in a box ----
box_of() { shown_window "$1" "$2" 50; }
home=$work/broken
mkdir -p "$home/config"
head -c 40960 /dev/urandom >"$home/config/registry.sqlite"
store_before=$(sha256sum <"$home/config/registry.sqlite")
KREL_HOME=$home "$program" >"$work/broken.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_while_running "$pid" box_of "$pid" "Krel Lite-MSN" || fail "broken: no message box"
box=$(box_of "$pid" "Krel Lite-MSN")
xdotool windowactivate --sync "$box" key Return
ended_within "$pid" 100 || fail "broken: the program did not end after its box"
[[ $status -eq 1 ]] || fail "broken: exit status $status"
[[ $(sha256sum <"$home/config/registry.sqlite") == "$store_before" ]] || fail "broken: store changed"
home=$work/run-open
KREL_HOME=$home "$setupguide" -Balloon=on -Proxy=none -EnabledClients=Gaim "$work/no-such-program" \
    >"$work/setupguide-failure.log" 2>&1 &
guide=$!
pids+=("$guide")
wait_while_running "$guide" box_of "$guide" "" || fail "SetupGuide showed no box for its failure"
xdotool windowactivate --sync "$(box_of "$guide" "")" key Return
ended_within "$guide" 100 || fail "SetupGuide did not end after its box"
grep -q "could not start" "$work/setupguide-failure.log" || fail "SetupGuide's failure not said"
echo "a store that cannot be read, and SetupGuide's failure, are shown in a box"
