#!/usr/bin/env bash
# A scan against simulated devices, for trying Quillscan without devices at
# hand: builds everything, makes two network namespaces of its own joined by
# a veth pair, runs quillscan-uzsim on one end and quillscan-cli on the
# other, and removes both namespaces on every path. No frame leaves them.
#
#   scripts/demo.sh [number of devices] [quillscan-cli options]
#   e.g. scripts/demo.sh 8 --seconds 3 --format json
set -euo pipefail
cd "$(dirname "$0")/.."

devices=${1:-5}
shift || true

scripts/build.sh

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

# A key for the simulated devices of this run only, never a real one.
demo_key=$(head -c 32 /dev/urandom | tr -dc 'A-Z' | head -c 7)
[[ ${#demo_key} -eq 7 ]] || demo_key=QSDEMOK

side_a="qs-demo-$$-a"
side_b="qs-demo-$$-b"
simulator_pid=
cleanup() {
    [[ -n $simulator_pid ]] && "${as_root[@]}" kill "$simulator_pid" 2>/dev/null || true
    "${as_root[@]}" ip netns delete "$side_a" 2>/dev/null || true
    "${as_root[@]}" ip netns delete "$side_b" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

"${as_root[@]}" ip netns add "$side_a"
"${as_root[@]}" ip netns add "$side_b"
"${as_root[@]}" ip link add veth-a netns "$side_a" type veth peer name veth-b netns "$side_b"
"${as_root[@]}" ip -n "$side_a" link set veth-a up
"${as_root[@]}" ip -n "$side_b" link set veth-b up

ready=$(mktemp)
"${as_root[@]}" ip netns exec "$side_b" env QUILLSCAN_DISCOVERY_KEY="$demo_key" \
    build/tools/uzsim/quillscan-uzsim --interface veth-b --devices "$devices" >"$ready" &
simulator_pid=$!
for _ in $(seq 100); do
    grep -q '^ready$' "$ready" && break
    sleep 0.1
done
rm -f "$ready"

"${as_root[@]}" ip netns exec "$side_a" env QUILLSCAN_DISCOVERY_KEY="$demo_key" \
    build/frontend/cli/quillscan-cli --interface veth-a "$@"
