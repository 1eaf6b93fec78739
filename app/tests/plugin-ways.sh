#!/usr/bin/env bash
# KrelLite-MSN (without a display) loads plug-ins only along a way that nobody but its user and
# root can change. It runs as the user "nobody" while another user (user id 4242) acts where
# others may write:
#   - a symbolic link in a folder anybody may write, which pointed at the user's own plug-in
#     folder, is pointed elsewhere by the other user;
#   - the user's own 0700 plug-in folder, inside a parent anybody may write, is moved away by the
#     other user and replaced by a link;
#   - a link in the user's own plug-in folder leads to a file in a folder anybody may write,
#     which the other user replaces by a link to another plug-in.
# "Elsewhere" holds a plug-in signed with the very key the program trusts (a test plug-in signed
# again with the build's key), in a folder of root's: only the way to it is wrong. None of it may
# load; each start names the folder on the way and why. The user's own folder, reached without
# such a way, loads its plug-in. Then, as root:
#   - where the system forbids code in memory files (vm.memfd_noexec = 2, set in a process
#     namespace of the test's own), the plug-in still loads; and where the runtime folder forbids
#     code too, the log says why it was not loaded;
#   - pointed at the build's test plug-ins (signed with the test key), the program loads none of
#     them and names each with the reason.
# Needs root: it switches users, mounts a file system of its own over /mnt (a mount namespace of
# its own: the way to it is root's alone, wherever the checkout lives) and sets the sysctl in a
# process namespace of its own; a network namespace of its own keeps the program's fixed ports
# from anything else.
# Usage: plugin-ways.sh PROGRAM SIGN_TOOL SIGNING_KEY TEST_PLUGIN_FOLDER...
set -euo pipefail
if [[ ${1:-} != --own-namespaces ]]; then
    exec unshare --mount --propagation private --net -- bash "$0" --own-namespaces "$@"
fi
shift
ip link set lo up
source "$(dirname "$0")/x-desktop.sh"
program=$1
sign_tool=$2
signing_key=$3
shift 3
test_plugin_folders=("$@")
start_work krel-plugin-ways
for tool in unshare setpriv python3 mount; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done
[[ -d /mnt ]] || fail "there is no /mnt to mount the test's file system on"

# The test's own file system, root's alone on the way from the root; the program's stage (its
# plug-in among its files) is reached there whatever folder the build lives in.
mount -t tmpfs -o mode=0755,size=64m tmpfs /mnt
stage=$(cd "$(dirname "$program")/.." && pwd)
mkdir /mnt/stage
mount --bind -o ro "$stage" /mnt/stage
program=/mnt/stage/bin/$(basename "$program")
certificate=/mnt/stage/lib/krel-lite-msn/plugins/PkiKeyring.so
[[ -f $certificate ]] || fail "no certificate plug-in at $certificate"

user=nobody
other=4242
as_user() { setpriv --reuid="$user" --regid=nogroup --clear-groups "$@"; }
as_other() { setpriv --reuid="$other" --regid="$other" --clear-groups "$@"; }

# Another plug-in signed with the key the program trusts, in a folder of root's.
mkdir -m 0755 /mnt/elsewhere
cp "${test_plugin_folders[0]}/alpha.so" /mnt/elsewhere/alpha.so
"$sign_tool" --key "$signing_key" /mnt/elsewhere/alpha.so >/dev/null
chmod 0755 /mnt/elsewhere/alpha.so

# The user's home, their own plug-in folder with the certificate plug-in, and the folders that
# anybody may write to.
home=/mnt/home
mkdir -m 0700 "$home"
mkdir -m 0700 /mnt/own /mnt/own/plugins /mnt/own/linked
cp "$certificate" /mnt/own/plugins/PkiKeyring.so
mkdir -m 0777 /mnt/shared /mnt/open /mnt/drop
mkdir -m 0700 /mnt/open/plugins
cp "$certificate" /mnt/open/plugins/PkiKeyring.so
cp "$certificate" /mnt/drop/PkiKeyring.so
chown -R "$user:nogroup" "$home" /mnt/own /mnt/open/plugins /mnt/drop/PkiKeyring.so
as_user ln -s /mnt/own/plugins /mnt/shared/plugins
as_user ln -s /mnt/drop/PkiKeyring.so /mnt/own/linked/PkiKeyring.so

# The program's process: the runner's process or one below it (a namespace's first process).
program_pid() { # pid
    local p=$1
    for _ in 1 2 3 4 5; do
        if [[ $(readlink "/proc/$p/exe" 2>/dev/null) == "$program" ]]; then
            echo "$p"
            return 0
        fi
        p=$(awk '{print $1}' "/proc/$p/task/$p/children" 2>/dev/null)
        [[ -n $p ]] || return 1
    done
    return 1
}

# Starts the program with the plug-in folder named (empty: its own), waits until it runs or
# ends, stops it, and leaves what it said in $work/NAME.log. The runner runs the program.
run() { # name folder runner...
    local name=$1 folder=$2
    shift 2
    local log=$work/$name.log
    rm -rf "${home:?}"/*
    store_values "$home" "Software\\Velmar\\Krel\\Settings|PluginsDirLite-MSN|sz|$folder"
    chown -R "$user:nogroup" "$home"
    KREL_HOME=$home "$@" env -u DISPLAY -u WAYLAND_DISPLAY "$program" >"$log" 2>&1 &
    local pid=$!
    wait_for 300 grep -q "is running" "$log" || true
    local running
    running=$(program_pid "$pid") && kill -TERM "$running" 2>/dev/null || true
    local status=0
    wait "$pid" || status=$?
    grep -q "Plug-ins:" "$log" || fail "$name: the program did not get as far as its plug-ins"
    ((status == 0)) || fail "$name: exit status $status"
}
expect_line() { # name text
    grep -qF -- "$2" "$work/$1.log" || fail "$1: no line '$2'"
}
expect_plugins() { # name list
    expect_line "$1" "Plug-ins: $2"
    ! grep -q "Alpha" "$work/$1.log" || fail "$1: a plug-in it must refuse (Alpha) was loaded"
}
why="writable by others (mode 0777), so someone else could have put code there."
rows=()
row() { rows+=("$(printf '%-34s %s' "$1" "$(grep -E 'Plug-ins:|not loaded|No plug-in' \
    "$work/$1.log" | sed 's/^\[[^]]*\] //' | tr '\n' ' ')")"); }

# The user's own folder, and the link in it to a file in the user's own folder: loaded.
run own "/mnt/own/plugins" as_user
expect_plugins own "Certificate (Key Manager)"
row own

# A link in a folder anybody may write: refused while it still points at the user's folder,
# and after the other user pointed it elsewhere.
run shared-link "/mnt/shared/plugins" as_user
expect_plugins shared-link none
expect_line shared-link "No plug-in was loaded from the folder \"/mnt/shared/plugins\": the folder \"/mnt/shared\" on the way to it is $why"
as_other ln -sfn /mnt/elsewhere /mnt/shared/plugins
[[ $(readlink /mnt/shared/plugins) == /mnt/elsewhere ]] || fail "the other user could not re-point the link"
run shared-link-repointed "/mnt/shared/plugins" as_user
expect_plugins shared-link-repointed none
expect_line shared-link-repointed "No plug-in was loaded from the folder \"/mnt/shared/plugins\": the folder \"/mnt/shared\" on the way to it is $why"
row shared-link-repointed

# The user's own folder in a parent anybody may write, moved away and replaced by a link.
as_other mv /mnt/open/plugins /mnt/open/moved
as_other ln -s /mnt/elsewhere /mnt/open/plugins
run open-parent "/mnt/open/plugins" as_user
expect_plugins open-parent none
expect_line open-parent "No plug-in was loaded from the folder \"/mnt/open/plugins\": the folder \"/mnt/open\" on the way to it is $why"
row open-parent

# A link in the user's folder to a file in a folder anybody may write, swapped by the other user
# for a link to the other plug-in.
as_other rm -f /mnt/drop/PkiKeyring.so
as_other ln -s /mnt/elsewhere/alpha.so /mnt/drop/PkiKeyring.so
run dropped-file "/mnt/own/linked" as_user
expect_plugins dropped-file none
expect_line dropped-file "The plug-in \"/mnt/own/linked/PkiKeyring.so\" was not loaded: the folder \"/mnt/drop\" on the way to it is $why"
row dropped-file

# Where the system forbids code in memory files: loaded from the program's own folder all the
# same, and where the runtime folder forbids code as well, said.
user=root
in_own_pids() { unshare --pid --fork --mount-proc sh -c 'echo 2 >/proc/sys/vm/memfd_noexec && exec "$@"' sh "$@"; }
run memfd-noexec "" in_own_pids
expect_plugins memfd-noexec "Certificate (Key Manager)"
row memfd-noexec
noexec_runtime() {
    mkdir -p "$home/run"
    mount -t tmpfs -o noexec,mode=0700 tmpfs "$home/run"
    local status=0
    in_own_pids "$@" || status=$?
    umount "$home/run"
    return "$status"
}
run memfd-noexec-runtime "" noexec_runtime
expect_plugins memfd-noexec-runtime none
expect_line memfd-noexec-runtime "The plug-in \"$certificate\" was not loaded: the system cannot load it (the system forbids code in memory files (vm.memfd_noexec), and the runtime folder $home/run is on a file system that forbids code too (noexec))."
row memfd-noexec-runtime

# The build's test plug-ins, signed with the test key: none runs, each is named.
for folder in "${test_plugin_folders[@]}"; do
    name=test-plugins-$(basename "$(dirname "$(dirname "$folder")")")
    run "$name" "$folder" env
    expect_plugins "$name" none
    count=0
    for plugin in "$folder"/*.so; do
        expect_line "$name" "The plug-in \"$plugin\" was not loaded: its signature is not one of the key this program trusts"
        count=$((count + 1))
    done
    ((count > 0)) || fail "$name: no test plug-ins in $folder"
    rows+=("$(printf '%-34s %d test plug-ins refused, each named' "$name" "$count")")
done

printf '%-34s %s\n' case "what the program said"
printf '%s\n' "${rows[@]}"
echo "no plug-in loaded from a way that someone else could change"
