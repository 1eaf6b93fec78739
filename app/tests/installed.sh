#!/usr/bin/env bash
# KrelLite-MSN installed like a Linux desktop program, with "cmake --install" into a temporary
# prefix (whose path holds a blank) under a group-writable umask (002), and used from there:
#   - the install writes nothing into the build tree (it runs with the build tree mounted
#     read-only, CMake's own manifest aside), its manifest lists every file it installed (the
#     desktop's shared caches aside), and every file and folder has the mode its rule sets,
#     whatever the umask (folders 0755, files 0644 or 0755);
#   - the layout: programs, the signed plug-in, the help, the icons at the hicolor sizes, the
#     desktop entries and the key files' MIME type;
#   - desktop-file-validate accepts both desktop entries, whose Exec quotes a path only where
#     it must and whose StartupWMClass names the window class; xdg-mime, with the install as
#     the XDG data folder, knows a key file's type and names the program as its handler;
#   - the installed program (without a display) loads its plug-in from its own folder, writes the
#     autostart entry (which desktop-file-validate accepts too) that starts it, and takes a key
#     file handed over by a second start through the desktop entry's command line;
#   - installed again into a prefix without a blank, the running program is handed a key file
#     by Debian's xdg-open in its generic mode (a desktop that xdg-utils does not know);
#   - on a real X server: Help opens the installed help document with the desktop's handler (a
#     stand-in xdg-open records what it was asked), a handler that finds no program for it
#     brings the box that names the file, and the about box opens.
# Usage: installed.sh BUILD_FOLDER SOURCE_FOLDER [SCREENSHOT.png]
# It runs in a network namespace of its own, so the program's fixed ports are free there, and
# (needing root for it) the install in a mount namespace of its own.
set -euo pipefail
source "$(dirname "$0")/x-desktop.sh"
own_network "$@"
shift
build=$1
sources=$2
shot=${3:-}
start_work krel-installed
ended() { ! kill -0 "$pid" 2>/dev/null; }
for tool in cmake desktop-file-validate xdg-mime xdg-open mimetype update-mime-database \
    update-desktop-database identify python3 Xvfb openbox xdotool xwininfo xprop import unshare; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done

# "cmake --install" with the build tree read-only, but for CMake's own manifest, which goes to a
# file of the work folder, and for the folder that is to hold the prefix (which may lie in the
# build tree's testing folder); under the umask of a group that shares its files.
install_into() { # prefix manifest
    [[ -e $build/install_manifest.txt ]] || : >"$build/install_manifest.txt"
    : >"$2"
    (
        umask 002
        unshare --mount --propagation private -- bash -c '
            set -e
            mount --bind "$1" "$1"
            mount -o remount,bind,ro "$1"
            mount --bind "${2%/*}" "${2%/*}"
            mount -o remount,bind,rw "${2%/*}"
            mount --bind "$3" "$1/install_manifest.txt"
            cmake --install "$1" --prefix "$2"' - "$build" "$1" "$2"
    )
}
# The files an install put under the prefix that its manifest does not list: the caches that
# the desktop's tools keep for every program of that folder are not the install's own.
unlisted() { # prefix manifest
    find "$1" -type f ! -path "$1/share/mime/*" ! -path "$1/share/applications/mimeinfo.cache" \
        ! -path "$1/share/icons/hicolor/icon-theme.cache" | sort | comm -23 - <(sort "$2")
    grep -qxF "$1/share/mime/packages/krel-lite-msn.xml" "$2" || echo "(the MIME type)"
}
# Installed files whose mode or a folder on whose way is not what the install rules set.
wrong_modes() { # prefix manifest
    local file dir
    while IFS= read -r file; do
        [[ $(stat -c %a "$file") =~ ^(644|755)$ ]] || echo "$file: $(stat -c %a "$file")"
        dir=$(dirname "$file")
        while [[ $dir == "$1"* ]]; do
            [[ $(stat -c %a "$dir") == 755 ]] || echo "$dir: $(stat -c %a "$dir")"
            [[ $dir == "$1" ]] && break
            dir=$(dirname "$dir")
        done
    done <"$2" | sort -u
}

# Where nobody else can change the way to the plug-in folder.
trusted_folder "$build" krel-installed
prefix="$trusted/prefix with blank"
manifest=$work/manifest.txt
install_into "$prefix" "$manifest" >"$work/install.log" 2>&1 ||
    fail "the install failed (or wrote into the build tree): $(tail -n 5 "$work/install.log")"
[[ -s $manifest ]] || fail "the install wrote no manifest"
[[ -z $(unlisted "$prefix" "$manifest") ]] ||
    fail "installed but not in the manifest: $(unlisted "$prefix" "$manifest")"
[[ -z $(wrong_modes "$prefix" "$manifest") ]] ||
    fail "installed under umask 002 with other modes: $(wrong_modes "$prefix" "$manifest")"

# ---- the layout ----
program=$prefix/bin/KrelLite-MSN
for f in bin/KrelLite-MSN bin/SetupGuide lib/krel-lite-msn/plugins/PkiKeyring.so \
    share/krel-lite-msn/help/krel-help.html share/applications/krel-lite-msn.desktop \
    share/applications/krel-setupguide.desktop share/mime/packages/krel-lite-msn.xml; do
    [[ -f $prefix/$f ]] || fail "$f is not installed"
done
[[ -x $program && -x $prefix/bin/SetupGuide ]] || fail "the programs are not executable"
for size in 16 22 24 32 48 64 128 256; do
    for icon in apps/krel-lite-msn apps/krel-setupguide mimetypes/application-x-krel-keyring; do
        file=$prefix/share/icons/hicolor/${size}x${size}/$icon.png
        [[ -f $file ]] || fail "no icon $file"
        [[ $(identify -format '%wx%h' "$file") == "${size}x${size}" ]] || fail "$file: wrong size"
    done
done

# ---- the desktop entries ----
applications=$prefix/share/applications
desktop-file-validate "$applications/krel-lite-msn.desktop" "$applications/krel-setupguide.desktop" \
    >"$work/validate.log" 2>&1 || fail "desktop-file-validate refused an entry: $(cat "$work/validate.log")"
[[ ! -s $work/validate.log ]] || fail "desktop-file-validate: $(cat "$work/validate.log")"
grep -qxF "Exec=\"$program\" %f" "$applications/krel-lite-msn.desktop" ||
    fail "the entry does not start the installed program: $(grep Exec= "$applications/krel-lite-msn.desktop")"
grep -qxF "Exec=\"$prefix/bin/SetupGuide\" \"$program\"" "$applications/krel-setupguide.desktop" ||
    fail "SetupGuide's entry does not start it for the installed program"
grep -qxF "StartupWMClass=KrelLite-MSN" "$applications/krel-lite-msn.desktop" ||
    fail "the entry does not name the main window's class"
grep -qxF "StartupWMClass=SetupGuide" "$applications/krel-setupguide.desktop" ||
    fail "SetupGuide's entry does not name its window's class"

# The words of a desktop entry's Exec key, with %f given the file (desktop entry quoting rules).
exec_words() { # entry file
    python3 - "$1" "$2" <<'PY'
import sys
line = next(l for l in open(sys.argv[1], encoding="utf-8") if l.startswith("Exec="))[5:].rstrip("\n")
value, i = "", 0
while i < len(line):  # the string value's escapes
    if line[i] == "\\" and i + 1 < len(line):
        value += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(line[i + 1], line[i + 1])
        i += 2
    else:
        value += line[i]
        i += 1
words, word, quoted, i = [], None, False, 0
while i < len(value):
    c = value[i]
    if quoted:
        if c == "\\" and i + 1 < len(value):
            word += value[i + 1]
            i += 1
        elif c == '"':
            quoted = False
        else:
            word += c
    elif c == '"':
        quoted, word = True, word or ""
    elif c == " ":
        if word is not None:
            words.append(word)
        word = None
    else:
        word = (word or "") + c
    i += 1
if word is not None:
    words.append(word)
for w in words:
    if w == "%f":
        print(sys.argv[2])
    elif w.startswith("%"):
        continue
    else:
        print(w.replace("%%", "%"))
PY
}

# ---- the key files' type, with the install as the user's XDG data folder ----
# (xdg-mime splits its folder lists at blanks: the folder is reached by a name without one.)
ln -s "$prefix/share" "$work/data-home"
export XDG_DATA_HOME=$work/data-home XDG_DATA_DIRS=/usr/share
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME"
key=$work/contact.kkf
cp "$sources/crypto/tests/golden/single.kkf" "$key"
[[ $(xdg-mime query filetype "$key") == application/x-krel-keyring ]] ||
    fail "xdg-mime: a key file is of type $(xdg-mime query filetype "$key")"
[[ $(xdg-mime query default application/x-krel-keyring) == krel-lite-msn.desktop ]] ||
    fail "xdg-mime: the key files' handler is '$(xdg-mime query default application/x-krel-keyring)'"

# ---- the installed program without a display ----
export KREL_HOME=$work/home
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
log=$work/program.log
"$program" >"$log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for 300 grep -q "is running" "$log" || fail "the installed program did not start"
grep -q "Plug-ins: Certificate (Key Manager)" "$log" || fail "PkiKeyring did not load"

# Start at log-in (on by default): the autostart entry starts this installed program.
entry=$XDG_CONFIG_HOME/autostart/krel-lite-msn.desktop
[[ -f $entry ]] || fail "no autostart entry"
desktop-file-validate "$entry" >"$work/validate-autostart.log" 2>&1 && [[ ! -s $work/validate-autostart.log ]] ||
    fail "desktop-file-validate: $(cat "$work/validate-autostart.log")"
[[ $(exec_words "$entry" "") == "$program" ]] || fail "the autostart entry starts $(exec_words "$entry" "")"

# Opening a key file as the file manager does: the desktop entry's command line, which hands
# the file to the running program and ends.
mapfile -t words < <(exec_words "$applications/krel-lite-msn.desktop" "$key")
[[ ${words[0]} == "$program" && ${words[1]} == "$key" && ${#words[@]} == 2 ]] ||
    fail "the entry's command line is ${words[*]}"
"${words[@]}" >"$work/second.log" 2>&1 || fail "the second start failed"
wait_for 100 grep -qF "Key file handed over by another start of the program: $key" "$log" ||
    fail "the running program was not handed the key file"
kill -TERM "$pid"
wait_for 300 ended || fail "the installed program did not end after SIGTERM"
wait "$pid" || fail "the installed program did not end cleanly"

# ---- on a real X server: opened by xdg-open on a desktop that xdg-utils does not know ----
start_desktop
# Installed where no path needs quoting: the entries name the programs plainly, which xdg-open
# runs in its generic mode (a quoted path it cannot run).
plain=$work/plain
install_into "$plain" "$work/plain-manifest.txt" >"$work/install-plain.log" 2>&1 ||
    fail "the second install failed: $(tail -n 5 "$work/install-plain.log")"
grep -qxF "Exec=$plain/bin/KrelLite-MSN %f" "$plain/share/applications/krel-lite-msn.desktop" ||
    fail "the entry quotes a path that needs no quotes: $(grep Exec= "$plain/share/applications/krel-lite-msn.desktop")"
grep -qxF "Exec=$plain/bin/SetupGuide $plain/bin/KrelLite-MSN" \
    "$plain/share/applications/krel-setupguide.desktop" ||
    fail "SetupGuide's entry quotes a path that needs no quotes"
export KREL_HOME=$work/home-opened XDG_DATA_HOME=$plain/share
"$plain/bin/KrelLite-MSN" -gen-key -name=Me -account=me@example.org -key-type=RSA -key-size=1024 \
    >"$work/gen-key-opened.log" 2>&1 || fail "the key pair could not be made"
"$plain/bin/KrelLite-MSN" >"$work/opened.log" 2>&1 &
pid=$!
pids+=("$pid")
# The main window of the program that runs now.
main_window() { shown_window "$pid" "KrelLite-MSN - private" 600; }
wait_for 300 main_window || fail "the program installed without a blank did not show its window"
# The contacts' keys in the keyring (values of its public part).
contact_keys() {
    python3 - "$KREL_HOME" <<'PY'
import glob, sqlite3, sys
db = sqlite3.connect(glob.glob(sys.argv[1] + "/**/registry.sqlite", recursive=True)[0])
print(db.execute("SELECT count(*) FROM vals v JOIN keys k ON v.key = k.id WHERE k.lpath = ?",
                 ("software\\velmar\\krel\\keyring\\public",)).fetchone()[0])
PY
}
[[ $(contact_keys) == 0 ]] || fail "the keyring holds a contact's key before the file was opened"
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID \
    -u MATE_DESKTOP_SESSION_ID XDG_UTILS_DEBUG_LEVEL=2 xdg-open "$key" >"$work/xdg-open.log" 2>&1 ||
    fail "xdg-open failed: $(cat "$work/xdg-open.log")"
grep -qx "Selected DE generic" "$work/xdg-open.log" ||
    fail "xdg-open was not in its generic mode: $(cat "$work/xdg-open.log")"
imported() { (($(contact_keys) > 0)); }
wait_for 100 imported || fail "xdg-open did not hand the key file to the running program"
timeout 10 xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1 || true
xdotool key ctrl+q
wait_for 300 ended || fail "the program installed without a blank did not end after Ctrl+Q"
wait "$pid" || fail "the program installed without a blank did not end cleanly"
export XDG_DATA_HOME=$work/data-home

# ---- on a real X server: Help and the about box ----
# The desktop's handler of documents, standing in: records what it is asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
if [ -e "$work/no-browser" ]; then
    echo "xdg-open: no method available for opening '\$1'" >&2
    exit 3
fi
printf '%s\n' "\$1" >>"$work/opened"
EOF
chmod 755 "$work/bin/xdg-open"
export KREL_HOME=$work/home-x
# A key pair first, so that the start opens it without asking.
"$program" -gen-key -name=Me -account=me@example.org -key-type=RSA -key-size=1024 \
    >"$work/gen-key.log" 2>&1 || fail "the key pair could not be made"
PATH="$work/bin:$PATH" "$program" >"$work/desktop.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_for 300 main_window || fail "the main window did not show"
window=$(main_window)
menu_command() { # mnemonic of the Help menu's item
    timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    xdotool key --window "$window" alt+h
    sleep 0.5
    xdotool key "$1"
}
menu_command h
wait_for 100 test -s "$work/opened" || fail "Help opened nothing"
[[ $(cat "$work/opened") == "$prefix/share/krel-lite-msn/help/krel-help.html" ]] ||
    fail "Help opened $(cat "$work/opened")"
# No program for HTML documents: the handler ends with 3, and a box says so.
touch "$work/no-browser"
titled_windows() { xdotool search --onlyvisible --pid "$pid" --name "KrelLite-MSN - private" 2>/dev/null | sort; }
before=$(titled_windows)
new_window() { comm -13 <(echo "$before") <(titled_windows) | head -n1 | grep .; }
menu_command h
wait_for 100 new_window || fail "Help without a program for it said nothing"
box=$(new_window)
if [[ -n $shot ]]; then
    mkdir -p "$(dirname "$shot")"
    import -window root "$(dirname "$shot")/help-not-opened.png"
fi
timeout 10 xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key Return
help_box_gone() { ! new_window; }
wait_for 100 help_box_gone || fail "the box about the help did not close"
menu_command a
about_box() { # the id of the shown window titled "About Krel"
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" --name "About Krel" 2>/dev/null); do
        xwininfo -id "$w" | grep -q '"About Krel"$' && { echo "$w"; return 0; }
    done
    return 1
}
wait_for 100 about_box || fail "the about box did not open"
if [[ -n $shot ]]; then
    mkdir -p "$(dirname "$shot")"
    import -window root "$shot"
fi
about=$(about_box | head -n1)
timeout 10 xdotool windowactivate --sync "$about" >/dev/null 2>&1 || true
xdotool key Return
about_closed() { ! about_box; }
wait_for 100 about_closed || fail "the about box did not close"
# Ctrl+Q, the window's Exit.
timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key ctrl+q
wait_for 300 ended || fail "the desktop program did not end after Ctrl+Q"
wait "$pid" || fail "the desktop program did not end cleanly"
echo "installed: layout, desktop entries, key file type and handler, plug-in, autostart, hand-over, help and about box"
