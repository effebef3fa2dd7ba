#!/usr/bin/env bash
# Installs the Debian packages that Quillscan needs to build, test and run,
# skipping those already installed. Runs apt-get update once, and only when
# something is missing. Uses sudo only when not root.
#
#   scripts/install-deps.sh [more packages]
#
# Scripts that need packages beyond these (scripts/screenshot.sh) name them.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git
    libpcap-dev libssl-dev libcap-dev libcap2-bin
    qt6-base-dev qt6-qpa-plugins
    # The window's Chinese texts (about box, context menu).
    fonts-noto-cjk
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    clang libclang-rt-14-dev clang-format
    iproute2 util-linux
    prometheus prometheus-node-exporter
    dpkg-dev file
    locales
    # The screenshot's private X server and its test (tests/scripts).
    xvfb xauth x11-utils
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
