#!/usr/bin/env bash
# Makes docs/screenshot.png: the window listing the demo's simulated devices
# once its scan has ended, on a virtual X server (Xvfb) of its own, so that
# it needs no display and looks the same on every machine. The window is
# made larger, sorted by IP with a click on the heading, and filtered with
# Ctrl+F and a text typed, as a user would.
#
#   scripts/screenshot.sh [--template] [OUTPUT]      default docs/screenshot.png
#
# --template: the window at its template's size, moved to the NOTE column by
# keyboard, unsorted and unfiltered, to compare with earlier pictures.
#
# Builds when needed and runs the demo through scripts/run.sh --demo, so it
# needs root or sudo like the demo. run.sh never starts the window as root:
# under sudo it runs as the user who called sudo, and run by root itself as
# nobody, with a copy of the X server's cookie.
#
# The X server is private: only holders of its cookie, which belongs to the
# user who runs the window, can connect to it (scripts/lib/private-x-server.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/private-x-server.sh

template=0
if [[ ${1:-} == --template ]]; then
    template=1
    shift
fi
output=${1:-docs/screenshot.png}
# A scan lasts 15 s; its countdown changes the window every second until
# the total is shown.
scan_ms=15000
still_ms=2500
timeout_seconds=120

fail() {
    echo "scripts/screenshot.sh: $*" >&2
    exit 1
}

now_ms() {
    local microseconds=${EPOCHREALTIME/[.,]/}
    echo $((microseconds / 1000))
}

scripts/install-deps.sh xvfb xauth xdotool imagemagick

run_pid=
cleanup() {
    trap - EXIT INT TERM HUP
    # run.sh ends the window and removes the demo's segment.
    if [[ -n $run_pid ]]; then
        kill -TERM "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    stop_private_x_server
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The X server's cookie belongs to the user that run.sh starts the window
# as: under sudo, the one who called sudo; run by root itself, root, whose
# cookie run.sh copies for nobody. A fixed resolution keeps the window's
# font metrics, and so its size, the same from run to run.
x_owner=$(id -un)
if ((EUID == 0)) && [[ -n ${SUDO_USER:-} ]]; then
    x_owner=$SUDO_USER
fi
start_private_x_server "$x_owner" -screen 0 1280x800x24 -dpi 96 ||
    fail "the private X server did not start"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# Qt wants a private runtime folder. As root (under sudo), run.sh names the
# user's own, when there is one, and Qt makes one in /tmp otherwise.
if ((EUID != 0)) && [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    mkdir -m 700 "$x_server_dir/runtime"
    export XDG_RUNTIME_DIR=$x_server_dir/runtime
fi

# Ten devices on the first segment and five on the second: every row fits.
scripts/run.sh --demo --devices 10 &
run_pid=$!

# The window appears after the build, if any, and the demo's set-up.
window=
for _ in $(seq $((timeout_seconds * 5))); do
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run.sh --demo ended before its window appeared"
    window=$(xdotool search --onlyvisible --name '^Quillscan$' 2>/dev/null | head -n1) || true
    [[ -n $window ]] && break
    sleep 0.2
done
[[ -n $window ]] || fail "no window named Quillscan appeared within ${timeout_seconds}s"
shown_at=$(now_ms)
# There is no window manager to hand out the focus; the window shows as the
# active one, as a user sees it.
xdotool windowfocus --sync "$window" 2>/dev/null || true

# The scan has ended when its time is up and the window has stopped changing.
previous='' still_since=$shown_at
while :; do
    kill -0 "$run_pid" 2>/dev/null || fail "the window closed before its scan ended"
    current=$(import -window "$window" rgb:- 2>/dev/null | md5sum) || current=
    now=$(now_ms)
    if [[ $current != "$previous" ]]; then
        previous=$current
        still_since=$now
    fi
    if ((now - shown_at > scan_ms && now - still_since >= still_ms)); then
        break
    fi
    ((now - shown_at < timeout_seconds * 1000)) ||
        fail "the window kept changing for ${timeout_seconds}s"
    sleep 0.2
done

if ((template)); then
    # The notes are in the last column, beyond the template's width: move
    # to the notes as a user would (a click into the list, Ctrl+Home to the
    # first row, Right to the last column), so that the picture shows where
    # each device answered.
    xdotool mousemove --window "$window" 120 120 click 1 2>/dev/null || true
    xdotool key --delay 100 ctrl+Home Right Right Right Right Right 2>/dev/null || true
else
    # Larger, so that NOTE shows whole beside the other columns; a click on
    # the IP heading (the list's top left corner is 33,32 at this font);
    # Ctrl+F and a filter on the first segment's adapter, which NOTE names;
    # Tab to the list and Home to its first row.
    xdotool windowsize --sync "$window" 1000 560 2>/dev/null || true
    sleep 0.5
    xdotool mousemove --window "$window" 60 42 click 1 2>/dev/null || true
    sleep 0.3
    xdotool key --delay 100 ctrl+f 2>/dev/null || true
    xdotool type --delay 100 qsdemo 2>/dev/null || true
    xdotool key --delay 100 Tab ctrl+Home 2>/dev/null || true
fi
xdotool mousemove 1 1 2>/dev/null || true
sleep 1

mkdir -p "$(dirname "$output")"
import -window "$window" "png:$output"
echo "Wrote $output"
