#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
    # build
    cmake ninja-build g++ clang libclang-rt-14-dev libfuzzer-14-dev clang-format
    qt6-base-dev qt6-serialport-dev libgl-dev libgtest-dev libgmock-dev
    # the Windows build of the Qt-free layers, and wine to run its tests
    g++-mingw-w64-x86-64-posix wine64
    # test peers and tools
    socat python3 python3-pymodbus python3-serial python3-serial-asyncio tshark
    xvfb xauth x11-utils
)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    # tshark asks whether non-root users may capture; they need not.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
