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
    dpkg-dev file
    locales
    # The screenshot's private X server and its test (tests/scripts).
    xvfb xauth x11-utils
    systemd prometheus prometheus-node-exporter acl # the site agent: unit, rules, textfile access, end-to-end test
    # The package test: debconf's tools (debconf-set-selections,
    # dpkg-reconfigure) and the caches that a desktop's triggers rebuild.
    debconf gtk-update-icon-cache hicolor-icon-theme desktop-file-utils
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

# Debian's prometheus and prometheus-node-exporter start their services on
# installation, listening on every address. The tests start their own, on
# 127.0.0.1 only: where this script installed them on a machine that runs
# systemd, the system's services are stopped and disabled again.
if [[ -d /run/systemd/system ]]; then
    for service in prometheus prometheus-node-exporter; do
        if [[ " ${missing[*]} " == *" $service "* ]]; then
            "${as_root[@]}" systemctl disable --now "$service.service" >/dev/null 2>&1 || true
        fi
    done
fi
