#!/usr/bin/env bash
# Installs every package that building, running and testing KrelLite-MSN needs.
# Idempotent: packages already present are left alone, and apt is only asked
# when something is missing.
set -euo pipefail

packages=(
    # build (LLVM's linker lays the program's start-up code out together; Valgrind follows a
    # start to list that code: scripts/startup-order.sh)
    build-essential cmake ninja-build ccache pkg-config lld valgrind
    # libraries
    libcrypto++-dev libsqlite3-dev libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev
    libminiupnpc-dev
    # a docked bar's reserved strip on X11 desktops (the window manager's strut properties)
    libxcb1-dev
    # the certificate plug-in: X.509 and CMS on GnuTLS (chains also trust the system's CA
    # certificates), smart cards through the PC/SC service
    libgnutls28-dev libpcsclite-dev ca-certificates
    # the sealing key of secure storage in the user's login keyring (the Secret Service); the
    # tests run the keyring daemon under a private D-Bus session
    libsecret-1-dev gnome-keyring dbus
    # desktop interface: Qt 6 Widgets (with D-Bus) and Multimedia for sounds, and the fonts the
    # widget tests and screenshots use
    qt6-base-dev qt6-multimedia-dev fonts-dejavu-core
    # the desktop program's test on a real X server: the server, a window manager, a tray host,
    # pointer control, window lists and screenshots
    xvfb openbox trayer xdotool x11-utils imagemagick
    # fuzzing and sanitizer runtimes, static checks, the formatting check (clang-format 14)
    clang libclang-rt-14-dev clang-tidy clang-format
    # real peers used by the integration tests
    curl python3 socat ncat openssl gnupg
    dante-server microsocks tinyproxy squid apache2-utils libio-socket-socks-perl
    # references measured beside the program in the benchmarks: an established off-the-record
    # messaging library's key exchange
    libotr5-dev
    # a network namespace of its own for the test of the program's fixed ports
    util-linux iproute2
    # desktop integration: the desktop entries' check, the MIME database and its tools, the
    # desktop's default-handler commands (xdg-open, xdg-mime, with the MIME lookup they use
    # outside a full desktop) and the icon theme cache
    desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl gtk-update-icon-cache
    # the smart-card service with a virtual reader and a virtual card (its cipher module)
    pcscd vsmartcard-vpcd vsmartcard-vpicc python3-pycryptodome
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The proxy daemons are started by the tests on their own ports; the packaged
# system services are not wanted.
for svc in danted tinyproxy squid pcscd pcscd.socket; do
    if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet "$svc" 2>/dev/null; then
        systemctl stop "$svc" >/dev/null 2>&1 || true
    fi
done
exit 0
