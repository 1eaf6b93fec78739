#!/usr/bin/env bash
# Installs what is missing, builds KrelLite-MSN and its setup wizard SetupGuide and starts
# KrelLite-MSN in the foreground: the desktop program (main window and tray icon) when a display
# is present, else the proxy alone. The build lays the programs out as an install does
# (build/stage/bin/, their plug-ins in build/stage/lib/krel-lite-msn/plugins/, their help in
# build/stage/share/krel-lite-msn/), so the program started here loads its own plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/krel-ccache}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [[ -x build/stage/bin/KrelLite-MSN ]]; then
    exec build/stage/bin/KrelLite-MSN "$@"
fi
echo "KrelLite-MSN: the libraries are built; the program itself does not exist yet."
