#!/usr/bin/env bash
# Makes docs/screenshot.png: the window listing the demo's simulated devices
# once its scan has ended, on a virtual X server (Xvfb) of its own, so that
# it needs no display and looks the same on every machine.
#
#   scripts/screenshot.sh [OUTPUT]      default docs/screenshot.png
#
# Builds when needed and runs the demo through scripts/run.sh --demo, so it
# needs root or sudo like the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

output=${1:-docs/screenshot.png}
# A scan lasts 15 s; its countdown changes the window every second until
# the total is shown.
scan_ms=15000
still_ms=2500
timeout_seconds=120

now_ms() {
    local microseconds=${EPOCHREALTIME/[.,]/}
    echo $((microseconds / 1000))
}

scripts/install-deps.sh xvfb xdotool imagemagick

work_dir=$(mktemp -d)
xvfb_pid=
run_pid=
cleanup() {
    trap - EXIT INT TERM HUP
    # run.sh ends the window and removes the demo's segment.
    if [[ -n $run_pid ]]; then
        kill -TERM "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    if [[ -n $xvfb_pid ]]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
    echo "scripts/screenshot.sh: $*" >&2
    exit 1
}

# The server picks a free display number and tells it on descriptor 3. A
# fixed resolution keeps the window's font metrics, and so its size, the
# same from run to run.
Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp 3>"$work_dir/display" \
    2>"$work_dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work_dir/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work_dir/xvfb.log")"
    sleep 0.05
done
[[ -s $work_dir/display ]] || fail "Xvfb did not tell its display"
DISPLAY=":$(head -n1 "$work_dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
# Qt wants a private runtime folder; under sudo, run.sh names the user's own.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    mkdir -m 700 "$work_dir/runtime"
    export XDG_RUNTIME_DIR=$work_dir/runtime
fi

scripts/run.sh --demo &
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

mkdir -p "$(dirname "$output")"
import -window "$window" "png:$output"
echo "Wrote $output"
