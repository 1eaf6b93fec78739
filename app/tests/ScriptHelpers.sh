# Shared pieces of the program's tests on a real X server and of an installed program, sourced
# by them (bash):
#   own_network "$@"  runs the test again in a network namespace of its own (loopback only), so
#                     the program's fixed ports are free there whatever holds them outside; the
#                     caller shifts its "--own-network" marker off afterwards
#   start_work NAME   makes the work folder $work, removed at the end with every process whose
#                     id the test added to the array pids
#   trusted_folder BUILD NAME
#                     makes the folder $trusted in BUILD/testing, removed at the end as well: its
#                     way from the root is the build folder's, which nobody else may change,
#                     where the way to a temporary folder is writable by everybody (the program
#                     refuses plug-ins from there)
#   fail TEXT         ends the test with the text and the last lines of every log of $work
#   wait_for N CMD... waits up to N tenths of a second for the command to succeed
#   wm_running        whether the X server's window manager has come up
own_network() {
    if [[ ${1:-} != --own-network ]]; then
        exec unshare --net -- bash "$0" --own-network "$@"
    fi
    ip link set lo up
}

start_work() {
    work=$(mktemp -d "/tmp/$1-XXXXXX")
    pids=()
    removals=()
    trap cleanup_work EXIT
}

trusted_folder() {
    mkdir -p "$1/testing"
    chmod 755 "$1/testing"
    trusted=$(mktemp -d "$1/testing/$2-XXXXXX")
    chmod 755 "$trusted"
    removals+=("$trusted")
}

cleanup_work() {
    local p
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for p in ${removals[@]+"${removals[@]}"}; do rm -rf "$p"; done
    rm -rf "$work"
}

fail() {
    echo "FAIL: $*" >&2
    local f
    for f in "$work"/*.log; do
        [[ -f $f ]] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
    done
    exit 1
}

wait_for() {
    local tries=$1
    shift
    for _ in $(seq "$tries"); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
