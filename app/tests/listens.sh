#!/usr/bin/env bash
# Starts KrelLite-MSN in a fresh KREL_HOME, checks that it listens on 127.0.0.1:1863 and
# 127.0.0.1:11863, stops it with SIGTERM and checks the clean shut-down.
# It runs in a network namespace of its own (loopback only): the fixed ports there are free
# whatever else on this machine holds them, another run of this test included.
set -euo pipefail
if [[ ${1:-} != --own-network ]]; then
    exec unshare --net -- bash "$0" --own-network "$@"
fi
shift
ip link set lo up
program=$1
home=$(mktemp -d /tmp/krel-app-XXXXXX)
log=$home/stderr.log
cleanup() {
    [[ -n ${pid:-} ]] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# Listening TCP sockets from /proc/net/tcp: "ADDRESS:PORT" in hexadecimal, state 0A.
listeners() {
    awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp
}
listening() { # port: listening on 127.0.0.1
    listeners | grep -qx "$(printf '0100007F:%04X' "$1")"
}
listening_elsewhere() { # port: listening on any other address
    listeners | grep "$(printf ':%04X$' "$1")" | grep -qvx "$(printf '0100007F:%04X' "$1")"
}
# Status lines carry the time prefix "[dd/mm/yyyy hh:mm:ss] ".
direct_line='^\[[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\] MSN - Direct mode: listening on 127.0.0.1:1863$'
socks_line='\] MSN - SOCKS mode: listening on 127.0.0.1:11863$'
started() { # both listeners listen and have said so (a listener says so after it listens)
    listening 1863 && listening 11863 && grep -Eq "$direct_line" "$log" &&
        grep -Eq "$socks_line" "$log"
}
KREL_HOME=$home env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$log" &
pid=$!
# Waits as long as the program runs: a loaded machine may take long to start it, and the
# test's own time limit (ctest's) ends a program that never gets there.
until started; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
listening 1863 || { echo "FAIL: nothing listens on 127.0.0.1:1863" >&2; cat "$log" >&2; exit 1; }
listening 11863 || { echo "FAIL: nothing listens on 127.0.0.1:11863" >&2; cat "$log" >&2; exit 1; }
# Loopback only.
if listening_elsewhere 1863 || listening_elsewhere 11863; then
    echo "FAIL: bound beyond loopback" >&2
    exit 1
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[[ $status -eq 0 ]] || { echo "FAIL: exit status $status" >&2; cat "$log" >&2; exit 1; }

grep -Eq "$direct_line" "$log" ||
    { echo "FAIL: no status line for the direct listener" >&2; cat "$log" >&2; exit 1; }
grep -Eq "$socks_line" "$log" ||
    { echo "FAIL: no status line for the SOCKS listener" >&2; cat "$log" >&2; exit 1; }
grep -q 'Stopped.' "$log" || { echo "FAIL: no clean end" >&2; cat "$log" >&2; exit 1; }
echo "KrelLite-MSN listened on 127.0.0.1:1863 and 127.0.0.1:11863 and stopped cleanly"
