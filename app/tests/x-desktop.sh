# A real X desktop for the tests of the desktop programs, sourced by them: Xvfb with the openbox
# window manager and the trayer tray host, in a network namespace of the test's own (loopback
# only), so the program's fixed ports are free there whatever else on this machine holds them.
# The sourcing script first calls own_network "$@" (ScriptHelpers.sh: it runs the script again
# inside the namespace), then start_desktop, which makes the work folder $work unless the script
# made it already. Every wait is on a condition; a wait for a helper lasts as long as the
# helper runs (a loaded machine may take long to start it), and the test's own time limit ends
# one that never gets there.

source "$(dirname "${BASH_SOURCE[0]}")/ScriptHelpers.sh"

# Waits while the process runs for the command after it to succeed; false once it has ended.
wait_while_running() { # pid command...
    local pid=$1
    shift
    until "$@" >/dev/null 2>&1; do
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
}

start_desktop() {
    [[ -n ${work:-} ]] || start_work krel-desktop
    local tool
    for tool in Xvfb openbox trayer xdotool xwininfo xprop import python3; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
    done
    # The X server. Left to pick its display number, Xvfb takes the same one in every network
    # namespace (the X lock files do not keep them apart there), and servers of one number share
    # one compiled keymap file, so tests side by side broke each other's keyboard set-up and
    # their servers died. Each test therefore takes a number of its own, held by a lock for its
    # life; a number some other X server holds is passed over. The server says when it is ready.
    local number xvfb
    for number in $(seq 100 999); do
        exec {display_lock}>"/tmp/.krel-xvfb-$number.lock"
        if flock -n "$display_lock"; then
            Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
                3>"$work/display" 2>"$work/xvfb.log" &
            xvfb=$!
            wait_while_running "$xvfb" test -s "$work/display" && break
        fi
        exec {display_lock}>&-
    done
    [[ -n ${xvfb:-} ]] && kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start"
    pids+=("$xvfb")
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    # No session bus: the tray host's protocol is the only tray.
    unset DBUS_SESSION_BUS_ADDRESS
    export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
    mkdir -p "$XDG_CONFIG_HOME"
    # The window manager; on a loaded machine it now and then fails to reach a server that has
    # just said it is ready (and that answers a moment later): it is started once more then.
    local attempt wm
    for attempt in 1 2 3; do
        openbox --sm-disable >>"$work/openbox.log" 2>&1 &
        wm=$!
        pids+=("$wm")
        wait_while_running "$wm" wm_running && break
    done
    wm_running || fail "the window manager did not start"
    # The tray host; a host that died while the desktop came up is started once more.
    local tray
    for attempt in 1 2; do
        trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
            --transparent false --tint 0xC0C0C0 >>"$work/trayer.log" 2>&1 &
        tray=$!
        pids+=("$tray")
        wait_while_running "$tray" xdotool search --class trayer && break
    done
    xdotool search --class trayer >/dev/null 2>&1 || fail "the tray host did not start"
}

# A value in a home's registry database (HKEY_CURRENT_USER), as a number (DWORD) or a text;
# false when it is not there.
reg_value() { # home key name
    python3 - "$1" "$2" "$3" <<'PY'
import glob, sqlite3, struct, sys
paths = glob.glob(sys.argv[1] + "/**/registry.sqlite", recursive=True)
if not paths:
    sys.exit(1)
db = sqlite3.connect(paths[0])
row = db.execute(
    "SELECT v.type, v.data FROM vals v JOIN keys k ON v.key = k.id "
    "WHERE k.lpath = ? AND v.lname = ?", (sys.argv[2].lower(), sys.argv[3].lower())).fetchone()
if row is None:
    sys.exit(1)
kind, data = row[0], bytes(row[1])
print(struct.unpack("<i", data[:4])[0] if kind == 4 else data.rstrip(b"\0").decode())
PY
}
# A value of the program's settings table.
setting() { reg_value "$1" 'Software\Velmar\Krel\Settings' "$2"; }
# Every key and value of a home's settings, one line each, to compare.
settings_tree() { # home
    python3 - "$1" <<'PY'
import glob, sqlite3, sys
paths = glob.glob(sys.argv[1] + "/**/registry.sqlite", recursive=True)
db = sqlite3.connect(paths[0])
for path, name, kind, data in db.execute(
        "SELECT k.lpath, v.lname, v.type, hex(v.data) FROM vals v JOIN keys k ON v.key = k.id "
        "WHERE k.lpath LIKE 'software\\velmar\\krel\\settings%' ORDER BY k.lpath, v.lname"):
    print(path, name, kind, data)
PY
}
# Writes values into a home's registry (made when missing) before the program starts:
# "KEY|NAME|dword|NUMBER" or "KEY|NAME|sz|TEXT", KEY below HKEY_CURRENT_USER.
store_values() { # home value...
    local home=$1
    shift
    mkdir -p "$home/config"
    python3 - "$home/config/registry.sqlite" "$@" <<'PY'
import sqlite3, struct, sys
db = sqlite3.connect(sys.argv[1])
db.executescript(
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " lpath TEXT NOT NULL UNIQUE, name TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, id);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL,"
    " lname TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, lname));"
    "CREATE INDEX IF NOT EXISTS vals_key ON vals(key, id);"
    "INSERT OR IGNORE INTO keys(id, parent, lpath, name) VALUES(0, -1, '', '');")
for entry in sys.argv[2:]:
    path, name, kind, value = entry.split("|")
    parent = 0
    names = path.split("\\")
    for i in range(1, len(names) + 1):
        lpath = "\\".join(n.lower() for n in names[:i])
        row = db.execute("SELECT id FROM keys WHERE lpath = ?", (lpath,)).fetchone()
        if row is None:
            parent = db.execute("INSERT INTO keys(parent, lpath, name) VALUES(?, ?, ?)",
                                (parent, lpath, names[i - 1])).lastrowid
        else:
            parent = row[0]
    data = struct.pack("<i", int(value)) if kind == "dword" else value.encode() + b"\0"
    db.execute("INSERT OR REPLACE INTO vals(key, lname, name, type, data) VALUES(?, ?, ?, ?, ?)",
               (parent, name.lower(), name, 4 if kind == "dword" else 1, data))
db.commit()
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
# A visible window of the process whose title matches, at least this wide.
shown_window() { # pid title-pattern min-width
    local w
    for w in $(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null); do
        if (($(xwininfo -id "$w" | awk '/Width:/ {print $2}') >= $3)); then
            echo "$w"
            return 0
        fi
    done
    return 1
}
main_window_shown() { shown_window "$1" "KrelLite-MSN - private" 600 >/dev/null; }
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
# Waits until the process has ended, at most $2 tenths of a second; its exit status in $status.
ended_within() { # pid tenths
    local pid=$1
    for _ in $(seq "$2"); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && return 1
    status=0
    wait "$pid" || status=$?
    return 0
}
# Whether something listens on 127.0.0.1:PORT (from /proc/net/tcp: state 0A).
listening() { # port
    awk 'NR > 1 && $4 == "0A" { print $2 }' /proc/net/tcp | grep -qx "$(printf '0100007F:%04X' "$1")"
}
