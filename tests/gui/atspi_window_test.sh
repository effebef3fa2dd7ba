#!/usr/bin/env bash
# Runs atspi_window_test.py against the window program with simulated
# devices (atspi_window) on a private X server (scripts/lib/private-x-server.sh)
# and a session bus of its own (dbus-run-session), on which the
# accessibility bus is started as a desktop starts it. Needs no root and
# sends nothing on any network. Exits 77 (skipped) when a package it needs
# is missing, naming it.
#
#   atspi_window_test.sh WINDOW_PROGRAM SOURCE_DIR PYTHON
set -euo pipefail

program=$1
source_dir=$2
python=$3

# Under CI (CI=true) the packages are installed by the test script: a
# missing one is a failure there, not a skip.
skip() {
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: $* (scripts/install-deps.sh installs it)"
        exit 1
    fi
    echo "SKIP: $* (scripts/install-deps.sh installs it)"
    exit 77
}

for command in Xvfb xauth dbus-run-session; do
    command -v "$command" >/dev/null || skip "$command is missing"
done
launcher=
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [[ -x $candidate ]] && launcher=$candidate && break
done
[[ -n $launcher ]] || skip "at-spi-bus-launcher (at-spi2-core) is missing"
"$python" -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is missing for $python"

# shellcheck source=scripts/lib/private-x-server.sh
source "$source_dir/scripts/lib/private-x-server.sh"
trap stop_private_x_server EXIT
unset WAYLAND_DISPLAY

# A window program that could not reach its display (the script's status
# 75) gets a new server: another X server on this machine that ends may
# take the display's socket file with it.
for attempt in 1 2 3; do
    start_private_x_server "$(id -un)" -screen 0 1280x800x24 -dpi 96
    mkdir -m 700 "$x_server_dir/runtime"
    export XDG_RUNTIME_DIR=$x_server_dir/runtime
    status=0
    dbus-run-session -- "$python" "$(dirname "$0")/atspi_window_test.py" "$program" || status=$?
    stop_private_x_server
    if ((status != 75)); then
        exit "$status"
    fi
    echo "attempt $attempt: the window did not reach its display; again on a new X server"
done
exit 1
