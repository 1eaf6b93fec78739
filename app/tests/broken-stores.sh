#!/usr/bin/env bash
# KrelLite-MSN (without a display) started on user files it cannot keep: a settings store
# damaged four ways, a folder in its place, a store it may only read, a full disk, another
# program's database in its place, a store whose lock another program keeps (said within a few
# seconds, naming that program), a runtime or a log folder that is a symbolic link, a settings
# folder that is a symbolic link to a folder anybody may write or that belongs to another user.
# Every start must end with a non-zero exit status and a message that says what is wrong and
# where, and leave the store byte for byte and mode for mode as it was (and nothing where a link
# points). Last, a disk that fills while the program runs: at its end it must say that the
# settings could not be saved, end with a non-zero status, and leave the store whole. It prints
# the table of what it saw.
# Needs root, as the other namespace tests: the full disk is a small tmpfs in a mount namespace
# of its own, the read-only store is used by the unprivileged user "nobody", and a network
# namespace of its own keeps a start that went on from the ports of anything else.
# "nobody" runs a copy of the program in the work folder: the program of the build may lie in a
# folder that only its owner can enter (a checkout in root's home, which is 0700).
# Usage: broken-stores.sh PROGRAM
set -euo pipefail
if [[ ${1:-} != --own-mounts ]]; then
    exec unshare --mount --propagation private --net -- bash "$0" --own-mounts "$@"
fi
shift
program=$1
work=$(mktemp -d /tmp/krel-broken-XXXXXX)
# "nobody" must reach its home inside.
chmod 755 "$work"
cleanup() {
    umount -q "$work/full" 2>/dev/null || true
    umount -q "$work/full-at-the-end" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in unshare setpriv python3 sha256sum; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done
# The program as "nobody" can reach and run it, wherever the build is.
mkdir -m 755 "$work/bin"
program_for_nobody=$work/bin/$(basename "$program")
cp "$program" "$program_for_nobody"
chmod 755 "$program_for_nobody"
setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$program_for_nobody" ||
    fail "nobody cannot run $program_for_nobody"

# A store as a run of the program leaves it, with a key pair, settings, and everything moved
# from the database's log into the database file itself.
KREL_HOME=$work/maker env -u DISPLAY -u WAYLAND_DISPLAY "$program" -gen-key -name=Me \
    -account=me@example.org -key-type=RSA -key-size=1024 >"$work/maker.log" 2>&1 ||
    fail "the key pair could not be made: $(cat "$work/maker.log")"
good=$work/good.sqlite
python3 - "$work/maker/config/registry.sqlite" "$good" <<'PY'
import shutil, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
db.close()
shutil.copyfile(sys.argv[1], sys.argv[2])
PY
size=$(stat -c %s "$good")
((size >= 4 * 4096)) || fail "the store is smaller than four pages ($size bytes)"

# What a path holds, to compare before and after: the bytes and the mode of a file, the entries
# of a folder.
fingerprint() {
    if [[ -d $1 && ! -L $1 ]]; then
        (cd "$1" && find . -printf '%p %s\n' | sort | sha256sum)
    else
        echo "$(sha256sum <"$1") mode $(stat -L -c %a "$1")"
    fi
}

# One row: the name, a function that breaks the home ($home, $store), how the program is run,
# and what the message must say. The store is the one file that must stay as it was.
rows=()
run_case() { # name breaker runner pattern
    local name=$1 breaker=$2 runner=$3 pattern=$4
    home=$work/$name
    store=$home/config/registry.sqlite
    mkdir -p "$home/config"
    cp "$good" "$store"
    chmod 600 "$store"
    "$breaker"
    local before after status=0 started=$SECONDS
    before=$(fingerprint "$store")
    "$runner" >"$work/$name.out" 2>&1 || status=$?
    took=$((SECONDS - started))
    after=$(fingerprint "$store")
    local message
    message=$(tr '\n' ' ' <"$work/$name.out")
    ((status != 0 && status != 124)) || fail "$name: exit status $status: $message"
    grep -Eq "$pattern" "$work/$name.out" || fail "$name: no message matching '$pattern': $message"
    [[ $before == "$after" ]] || fail "$name: the store changed"
    rows+=("$(printf '%-16s %3d  %s' "$name" "$status" "${message:0:150}")")
}
# The program as the user starts it; it must end by itself (the limit only catches a hang).
start() { KREL_HOME=$home timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY "$program"; }
start_as_nobody() {
    KREL_HOME=$home timeout 60 setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -u DISPLAY -u WAYLAND_DISPLAY "$program_for_nobody"
}

random_bytes() { head -c "$size" /dev/urandom >"$store"; }
truncated() { truncate -s $((size / 2)) "$store"; }
header_zeroed() { dd if=/dev/zero of="$store" bs=100 count=1 conv=notrunc status=none; }
page_damaged() { head -c 4096 /dev/urandom | dd of="$store" bs=4096 seek=2 conv=notrunc status=none; }
folder() {
    rm "$store"
    mkdir "$store"
    echo keep >"$store/inside"
}
read_only() { # for the user "nobody"
    chown -R nobody:nogroup "$home"
    chmod 400 "$store"
}
foreign() { # another program's database, readable by all, in the store's place
    rm "$store"
    python3 - "$store" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                 "INSERT INTO notes(text) VALUES('kept as it is');")
db.close()
PY
    chmod 644 "$store"
}
locked() { # another program keeps the store's write lock until the test ends it
    python3 - "$store" "$work/locked.ready" <<'PY' &
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN IMMEDIATE")
open(sys.argv[2], "w").close()
time.sleep(600)
PY
    holder=$!
    for _ in $(seq 100); do
        [[ -e $work/locked.ready ]] && return
        sleep 0.1
    done
    fail "the lock holder did not take the lock"
}
full_disk() {
    # The whole home on a small file system, filled to the last block after the store.
    local saved=$work/full-store
    cp "$store" "$saved"
    rm -rf "$home"
    mkdir -p "$work/full"
    mount -t tmpfs -o size=512k,mode=0700 tmpfs "$work/full"
    home=$work/full
    store=$home/config/registry.sqlite
    mkdir -p "$home/config"
    cp "$saved" "$store"
    dd if=/dev/zero of="$home/filler" bs=4k status=none 2>/dev/null || true
}
linked() { # folder: a symbolic link to a folder elsewhere, which must stay empty
    mkdir -p "$work/elsewhere-$1"
    ln -s "$work/elsewhere-$1" "$home/$1"
}
linked_runtime() { linked run; }
linked_logs() { linked logs; }
stays_empty() {
    [[ -z $(ls -A "$work/elsewhere-$1") ]] || fail "something was written through the $1 link"
}
linked_config() { # the settings folder, with the store, moved where everybody may write
    mv "$home/config" "$work/elsewhere-config"
    chmod 777 "$work/elsewhere-config"
    ln -s "$work/elsewhere-config" "$home/config"
}
foreign_config() { # the settings folder another user's, open to everybody
    chown 4242:4242 "$home/config"
    chmod 777 "$home/config"
}
only_the_store() { # folder: nothing was made beside the store (no log of the database)
    [[ $(ls -A "$1") == registry.sqlite ]] || fail "something was written beside the store in $1"
}

unreadable='settings store .*/config/registry\.sqlite could not be read'
run_case random random_bytes start "$unreadable \(file is not a database\)"
run_case truncated truncated start "$unreadable \(database disk image is malformed\)"
run_case header header_zeroed start "$unreadable \(file is not a database\)"
run_case page page_damaged start "$unreadable \(it is damaged: "
run_case folder folder start "$unreadable \(it is a folder\)"
run_case read-only read_only start_as_nobody \
    'settings store .*/config/registry\.sqlite could not be written \(Permission denied\)'
run_case full-disk full_disk start \
    'settings store .*/config/registry\.sqlite could not be written \(.*(disk is full|No space left)'
run_case foreign foreign start \
    "$unreadable \(it is not a settings store: it holds another program's tables \(notes\)\)"
run_case locked locked start \
    "settings store .*/config/registry\.sqlite is locked by another program \(python3, process [0-9]+\): it could not be written within 2 seconds"
grep -q "process $holder)" "$work/locked.out" || fail "locked: the lock holder $holder is not named"
kill "$holder"
wait "$holder" 2>/dev/null || true
((took <= 5)) || fail "locked: the start took $took s to say that the store is locked"
run_case linked-runtime linked_runtime start \
    "runtime folder .*/run cannot be used \(it is a symbolic link\)"
stays_empty run
run_case linked-logs linked_logs start "log folder .*/logs cannot be used \(it is a symbolic link\)"
stays_empty logs
run_case linked-config linked_config start \
    "settings folder .*/config cannot be used \(it is a symbolic link\)"
only_the_store "$work/elsewhere-config"
run_case foreign-config foreign_config start \
    "settings folder .*/config cannot be used \(it belongs to another user\)"
only_the_store "$home/config"

# A full disk at shut-down: the program starts on a store it can use, the disk fills while it
# runs, and SIGTERM ends it. It must say that the settings could not be saved, end with a
# non-zero status, and leave the store whole, with the keyring it held.
keyring() { # store: the keyring's values, one line each
    python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(db.execute("PRAGMA integrity_check").fetchone()[0])
for row in db.execute("SELECT k.lpath, v.lname, hex(v.data) FROM vals v JOIN keys k"
                      " ON v.key = k.id WHERE k.lpath LIKE '%keyring%' ORDER BY 1, 2"):
    print(*row)
PY
}
home=$work/full-at-the-end
store=$home/config/registry.sqlite
mkdir -p "$home"
mount -t tmpfs -o size=512k,mode=0700 tmpfs "$home"
mkdir -p "$home/config"
cp "$good" "$store"
chmod 600 "$store"
kept=$(keyring "$store")
[[ $kept == ok$'\n'* ]] || fail "the store holds no keyring to keep"
KREL_HOME=$home env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$work/full-at-the-end.out" 2>&1 &
pid=$!
for _ in $(seq 300); do
    grep -q "is running" "$work/full-at-the-end.out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
grep -q "is running" "$work/full-at-the-end.out" || fail "full-at-the-end: the program did not start"
dd if=/dev/zero of="$home/filler" bs=4k status=none 2>/dev/null || true
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
message=$(tr '\n' ' ' <"$work/full-at-the-end.out")
((status != 0)) || fail "full-at-the-end: exit status 0: $message"
grep -Eq "settings could not be saved in the settings store .*/config/registry\.sqlite \(" \
    "$work/full-at-the-end.out" || fail "full-at-the-end: no message that the settings were not saved: $message"
! grep -q "Stopped\." "$work/full-at-the-end.out" || fail "full-at-the-end: said 'Stopped.' as if all was well"
rm "$home/filler"
[[ $(keyring "$store") == "$kept" ]] || fail "full-at-the-end: the store is not whole or lost keys"
rows+=("$(printf '%-16s %3d  %s' full-at-the-end "$status" "$(grep -o 'Krel Lite.*' \
    "$work/full-at-the-end.out" | head -c 150)")")

printf '%-16s %3s  %s\n' case exit message
printf '%s\n' "${rows[@]}"
echo "every broken store ended the start with a message and was left as it was"
