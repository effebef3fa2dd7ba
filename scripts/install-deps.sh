#!/usr/bin/env bash
# Installs the Debian packages that Quillscan needs, skipping those already
# installed. Runs apt-get update once, and only when something is missing.
# Uses sudo only when not root. Everything it prints goes to standard error,
# so that a caller's standard output carries only its own.
#
#   scripts/install-deps.sh [--run] [more packages]
#
# --run: only what building and running Quillscan (and its demo) need;
# scripts/run.sh and scripts/build.sh ask for these. Without it, also what
# the tests, benchmarks, fuzzing and the checks need (scripts/test.sh).
# Scripts that need packages beyond these (scripts/screenshot.sh) name them.
set -euo pipefail
exec >&2

run_only=0
if [[ ${1:-} == --run ]]; then
    run_only=1
    shift
fi

# Building and running: the compiler and build tools, the libraries, the
# capture right (setcap), the demo's namespaces (ip) and its user switch
# (setpriv), and the display's cookie for a window started as another user
# (xauth).
packages=(
    g++ cmake ninja-build pkg-config
    libpcap-dev libssl-dev libcap-dev libcap2-bin
    qt6-base-dev qt6-qpa-plugins
    # The window's catalogs: Qt's translation tools (lrelease, lupdate) and
    # their CMake package (Qt6LinguistTools).
    qt6-l10n-tools qt6-tools-dev
    # Qt's own texts (a box's buttons, the file dialog) in the window's
    # language.
    qt6-translations-l10n
    # The window's Chinese texts.
    fonts-noto-cjk
    libcli11-dev nlohmann-json3-dev
    iproute2 util-linux xauth
)
if ((!run_only)); then
    packages+=(
        git
        libgtest-dev libgmock-dev libbenchmark-dev
        clang libclang-rt-14-dev clang-format
        dpkg-dev file
        locales
        # The screenshot's private X server and its test (tests/scripts).
        xvfb x11-utils
        # The window read as a screen reader reads it (tests/gui): the
        # accessibility bus, a session bus of the test's own, and the
        # system Python's AT-SPI bindings.
        at-spi2-core dbus-daemon python3-pyatspi
        # The scripts' tests read the JSON output; the man pages are checked
        # for warnings.
        jq man-db groff-base
        systemd prometheus prometheus-node-exporter acl # the site agent: unit, rules, textfile access, end-to-end test
        # The package test: debconf's tools (debconf-set-selections,
        # dpkg-reconfigure) and the caches that a desktop's triggers rebuild.
        debconf gtk-update-icon-cache hicolor-icon-theme desktop-file-utils
        # The capture files and the Wireshark dissector (tests/capture_file).
        tshark lua-luaossl
        tcpdump # records the segment beside quillscan-cli --save-capture (tests/cli)
    )
fi
packages+=("$@")

# One query for all: each dpkg-query reads the whole status database.
declare -A installed=()
while read -r package status; do
    [[ $status != "install ok installed" ]] || installed[${package%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
    [[ -n ${installed[$package]:-} ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
# tshark's wireshark-common asks whether ordinary users may capture: no.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${as_root[@]}" debconf-set-selections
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
