#!/usr/bin/env bash
# Saves a PNG of every control of the desktop interface under <build>/screenshots/:
#   uikit/       the toolkit's controls, from the gallery program (uikit/gallery);
#   setupguide/  every page of the setup wizard (setupguide/screenshots);
#   gui/         the main window with sample keys and conversations, its menus, a GUI
#                add-on plug-in's menu and toolbar, the tray menu, balloons and the tray's
#                icons (gui/screenshots); the key list, the connections window, their
#                menus and every dialog with sample content (the screens' gallery,
#                gui/gallery); the settings sheet's pages, a GUI add-on plug-in's page
#                among them (settings_*.png, gui/settingsgallery); every page of the key-generation wizard (keygen_*.png,
#                gui/gallery/KeyGenGallery.cpp);
#   pkikeyring/  the certificate view's pages, from its widget test (KREL_SCREENSHOTS).
# The tests of the program on a real X server (ctest, app/tests/desktop.sh and installed.sh)
# save theirs in x-server/: the desktop with the connections bar dragged to the middle of the
# screen and dropped at its edge, the main window, the help that could not be opened, the about
# box. This script leaves that folder alone.
# Runs on Qt's offscreen platform with the Fusion style and the DejaVu fonts, so the pictures
# are the same on every machine. Usage: scripts/screenshots.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/krel-ccache}
if [[ ! -f $build/build.ninja ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j4 --target uikit_gallery setupguide_screenshots gui_screenshots \
    pkikeyring_tests gui_gallery settings_gallery keygen_gallery

export QT_QPA_PLATFORM=offscreen
# The pictures never touch the user's own settings.
KREL_HOME=$(mktemp -d /tmp/krel-screenshots.XXXXXX)
export KREL_HOME
trap 'rm -rf "$KREL_HOME"' EXIT

for part in uikit gui; do
    out=$build/screenshots/$part
    rm -rf "$out"
    mkdir -p "$out"
    "$build/$part/gallery/${part}_gallery" --screenshots "$out"
    echo "screenshots: $(find "$out" -name '*.png' | wc -l) pictures in $out"
done

out=$build/screenshots/setupguide
rm -rf "$out"
mkdir -p "$out"
"$build/setupguide/screenshots/setupguide_screenshots" "$out"
echo "screenshots: $(find "$out" -name '*.png' | wc -l) pictures in $out"

out=$build/screenshots/gui
mkdir -p "$out"
rm -f "$out"/main_window*.png "$out"/menu_*.png "$out"/tray_*.png "$out"/balloon_*.png
"$build/gui/screenshots/gui_screenshots" --screenshots "$out"
echo "screenshots: $(find "$out" -name '*.png' | wc -l) pictures in $out"

# The settings sheet's pages, with sample settings in a home of their own.
rm -f "$out"/settings_*.png
KREL_HOME=$(mktemp -d "$KREL_HOME/settings.XXXXXX") \
    "$build/gui/settingsgallery/settings_gallery" --screenshots "$out"
echo "screenshots: $(find "$out" -name 'settings_*.png' | wc -l) settings pages in $out"

# The key-generation wizard's pages.
rm -f "$out"/keygen_*.png
"$build/gui/gallery/keygen_gallery" --screenshots "$out" >/dev/null
echo "screenshots: $(find "$out" -name 'keygen_*.png' | wc -l) key-generation pages in $out"

out=$build/screenshots/pkikeyring
rm -rf "$out"
mkdir -p "$out"
KREL_SCREENSHOTS=$(realpath "$out") "$build/pkikeyring/pkikeyring_tests" \
    --gtest_filter='CertificateViewDialog.*' >/dev/null
echo "screenshots: $(find "$out" -name '*.png' | wc -l) pictures in $out"
