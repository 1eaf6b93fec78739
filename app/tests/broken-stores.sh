#!/usr/bin/env bash
# KrelLite-MSN (without a display) started on user files it cannot keep: a settings store
# damaged four ways, a folder in its place, a store it may only read, a full disk, a runtime or a
# log folder that is a symbolic link. Every start must end with a non-zero exit status and a
# message that says what is wrong and where, and leave the store byte for byte as it was (and
# nothing where a link points). It prints the table of what it saw.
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

# What a path holds, to compare before and after: the bytes of a file, the entries of a folder.
fingerprint() {
    if [[ -d $1 && ! -L $1 ]]; then
        (cd "$1" && find . -printf '%p %s\n' | sort | sha256sum)
    else
        sha256sum <"$1"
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
    local before after status=0
    before=$(fingerprint "$store")
    "$runner" >"$work/$name.out" 2>&1 || status=$?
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
    chown -R nobody:nogroup "$home"
    chmod 400 "$store"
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
unchanged() { :; }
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

unreadable='settings store .*/config/registry\.sqlite could not be read'
run_case random random_bytes start "$unreadable \(file is not a database\)"
run_case truncated truncated start "$unreadable \(database disk image is malformed\)"
run_case header header_zeroed start "$unreadable \(file is not a database\)"
run_case page page_damaged start "$unreadable \(it is damaged: "
run_case folder folder start "$unreadable \(it is a folder\)"
run_case read-only unchanged start_as_nobody \
    'settings store .*/config/registry\.sqlite could not be written \(Permission denied\)'
run_case full-disk full_disk start \
    'settings store .*/config/registry\.sqlite could not be written \(.*(disk is full|No space left)'
run_case linked-runtime linked_runtime start \
    "runtime folder .*/run cannot be used \(it is a symbolic link\)"
stays_empty run
run_case linked-logs linked_logs start "log folder .*/logs cannot be used \(it is a symbolic link\)"
stays_empty logs

printf '%-16s %3s  %s\n' case exit message
printf '%s\n' "${rows[@]}"
echo "every broken store ended the start with a message and was left as it was"
